"""Certificates for the HTTPS tests, made with openssl at start in a
temporary folder that lives as long as this process.

Prints the folder as its first line, then one line "<name> <fingerprint>"
per certificate (SHA-256, 64 hex digits), then "READY". Each <name>.pem in
the folder holds the certificate and its key; ca.pem the authority that
signed the CA-signed ones. Removes the folder when stdin ends or on SIGTERM.

  ca-dns     signed by ca.pem, names DNS localhost
  ca-ip      signed by ca.pem, names IP 127.0.0.1
  self       self-signed, names DNS localhost only
  self-other self-signed, another key
  ca-other   signed by ca.pem, names DNS other.example only
  expired    signed by ca.pem, names localhost and 127.0.0.1, ended in 2001

The authority signs with RSA and is named after its folder: Wine's chain
check now and then rejects a good ECDSA signature, and Windows keeps the
certificates it has seen by name, so that another run's authority of the
same name would stand in for this one.
"""

import os
import signal
import subprocess
import sys
import tempfile

OPENSSL = "/usr/bin/openssl"


def run(*args):
    subprocess.run([OPENSSL, *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def key(path):
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)


def self_signed(folder, name, san):
    k = os.path.join(folder, name + ".key")
    c = os.path.join(folder, name + ".crt")
    key(k)
    run("req", "-x509", "-new", "-key", k, "-out", c, "-days", "30", "-subj", "/CN=localhost",
        "-addext", "subjectAltName=" + san)
    return c, k


def signed(folder, name, san, ca, dates=None):
    k = os.path.join(folder, name + ".key")
    csr = os.path.join(folder, name + ".csr")
    c = os.path.join(folder, name + ".crt")
    ext = os.path.join(folder, name + ".ext")
    key(k)
    run("req", "-new", "-key", k, "-out", csr, "-subj", "/CN=" + name)
    with open(ext, "w") as out:
        out.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n" % san)
    if dates is None:
        run("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
            "-out", c, "-days", "30", "-extfile", ext)
    else:
        # "openssl ca" is the one that takes fixed dates.
        db = os.path.join(folder, "index.txt")
        open(db, "w").close()
        conf = os.path.join(folder, "ca.cnf")
        with open(conf, "w") as out:
            out.write("[ca]\ndefault_ca=d\n[d]\ndatabase=%s\nnew_certs_dir=%s\nserial=%s\n"
                      "default_md=sha256\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n"
                      % (db, folder, os.path.join(folder, "serial")))
        with open(os.path.join(folder, "serial"), "w") as out:
            out.write("1000\n")
        run("ca", "-batch", "-config", conf, "-cert", ca[0], "-keyfile", ca[1], "-in", csr,
            "-out", c, "-startdate", dates[0], "-enddate", dates[1], "-extfile", ext, "-notext")
    return c, k


def fingerprint(cert):
    out = subprocess.run([OPENSSL, "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1].replace(":", "")


def main():
    with tempfile.TemporaryDirectory(prefix="halvern-certs-") as folder:
        ca_key = os.path.join(folder, "ca.key")
        ca_cert = os.path.join(folder, "ca.pem")
        run("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", ca_key)
        run("req", "-x509", "-new", "-key", ca_key, "-out", ca_cert, "-days", "30",
            "-subj", "/CN=Halvern test CA " + os.path.basename(folder))
        ca = (ca_cert, ca_key)
        made = {
            "ca-dns": signed(folder, "ca-dns", "DNS:localhost", ca),
            "ca-ip": signed(folder, "ca-ip", "IP:127.0.0.1", ca),
            "self": self_signed(folder, "self", "DNS:localhost"),
            "self-other": self_signed(folder, "self-other", "DNS:localhost"),
            "ca-other": signed(folder, "ca-other", "DNS:other.example", ca),
            "expired": signed(folder, "expired", "DNS:localhost,IP:127.0.0.1", ca,
                              ("20000101000000Z", "20010101000000Z")),
        }
        print(folder, flush=True)
        for name, (cert, k) in made.items():
            with open(os.path.join(folder, name + ".pem"), "w") as out:
                out.write(open(cert).read() + open(k).read())
            print(name, fingerprint(cert), flush=True)
        print("READY", flush=True)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        try:
            sys.stdin.read()
        except SystemExit:
            pass


if __name__ == "__main__":
    main()
