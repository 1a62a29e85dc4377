"""HTTP Digest authentication in the older form of RFC 2069 in front of an echo
endpoint, on 127.0.0.1 over plain HTTP, with the standard library only.

    rfc2069_digest_server.py PORT USER PASSWORD

The challenge offers no qop. An answer is accepted only in the same form: no qop, nc or
cnonce, and response = MD5(MD5(user:realm:password):nonce:MD5(method:uri)) for the
request's own method and target. Any path then answers a POST with "got:" and the
body, as text/plain.
"""
import hashlib
import http.server
import re
import secrets
import sys

REALM = "Linkvane tests"
NONCE = secrets.token_hex(16)
PARAM = re.compile(r'(\w+)=(?:"([^"]*)"|([^,\s]*))')


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    user = ""
    password = ""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.close_connection = True
        if self.answered(self.headers.get("Authorization", "")):
            self.reply(200, b"got:" + body)
        else:
            self.reply(401, b"Unauthorized", f'Digest realm="{REALM}", nonce="{NONCE}"')

    def answered(self, authorization):
        if not authorization.startswith("Digest "):
            return False
        params = {name: quoted or bare for name, quoted, bare in PARAM.findall(authorization)}
        if params.keys() & {"qop", "nc", "cnonce"}:
            return False
        ha1 = md5(f"{self.user}:{REALM}:{self.password}")
        ha2 = md5(f"{self.command}:{self.path}")
        return (params.get("username") == self.user and params.get("realm") == REALM
                and params.get("nonce") == NONCE and params.get("uri") == self.path
                and params.get("response") == md5(f"{ha1}:{NONCE}:{ha2}"))

    def reply(self, status, body, challenge=None):
        self.send_response(status)
        if challenge:
            self.send_header("WWW-Authenticate", challenge)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    Handler.user, Handler.password = sys.argv[2], sys.argv[3]
    http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()


if __name__ == "__main__":
    main()
