"""Twisted's own HTTP Digest authentication (MD5-sess, qop "auth", an opaque value) in
front of an echo endpoint, on 127.0.0.1 over plain HTTP.

    twisted_digest_server.py PORT USER PASSWORD

Any path answers a POST with "got:" and the body, as text/plain, once the client has
answered the challenge.
"""
import sys

from twisted.cred.checkers import InMemoryUsernamePasswordDatabaseDontUse
from twisted.cred.portal import IRealm, Portal
from twisted.internet import reactor
from twisted.web.guard import DigestCredentialFactory, HTTPAuthSessionWrapper
from twisted.web.resource import IResource, Resource
from twisted.web.server import Site
from zope.interface import implementer

REALM = b"Linkvane tests"


class Echo(Resource):
    isLeaf = True

    def render_POST(self, request):
        request.setHeader(b"content-type", b"text/plain")
        return b"got:" + request.content.read()


@implementer(IRealm)
class EchoRealm:
    def requestAvatar(self, avatar_id, mind, *interfaces):
        if IResource not in interfaces:
            raise NotImplementedError()
        return IResource, Echo(), lambda: None


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    checker = InMemoryUsernamePasswordDatabaseDontUse()
    checker.addUser(user.encode(), password.encode())
    portal = Portal(EchoRealm(), [checker])
    guarded = HTTPAuthSessionWrapper(portal, [DigestCredentialFactory(b"md5-sess", REALM)])
    reactor.listenTCP(port, Site(guarded), interface="127.0.0.1")
    reactor.run()


if __name__ == "__main__":
    main()
