"""An HTTPS server on 127.0.0.1 that answers every request with the same scripted bytes,
standing in for a hostile cloud service; standard library only.

    scripted_https_server.py CERT KEY ANSWER_FILE LOG_FILE

It prints "port N" once it listens. Each connection: the request head and its
Content-Length bytes are read and appended to LOG_FILE, then the answer file's bytes
are sent and the connection is closed at once, without reading anything more. An empty
answer file holds every connection open, unanswered, until the client ends it.
"""
import socket
import ssl
import sys
import threading


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while len(body) < length:
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body[:length]


def serve(conn, answer, log, lock):
    try:
        request = read_request(conn)
        with lock, open(log, "ab") as out:
            out.write(request + b"\n")
        if answer:
            conn.sendall(answer)
        else:
            while conn.recv(65536):
                pass
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    cert, key, answer_file, log = sys.argv[1:5]
    with open(answer_file, "rb") as f:
        answer = f.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("port", listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        raw, _ = listener.accept()
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(conn, answer, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
