#!/usr/bin/python3
"""Reads the catalogue as an e-reader does: from /opds follow every subsection, pick the
acquisition and page-streaming links by type and rel, fetch each page and the first bytes of
each download by range. Prints one line per volume; exits non-zero on any fault."""
import base64
import sys
import urllib.request
import xml.etree.ElementTree as ET
from urllib.parse import urljoin

ATOM = "{http://www.w3.org/2005/Atom}"
PSE = "{http://vaemendis.net/opds-pse/ns}"
base, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
auth = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def fetch(url, headers=None):
    req = urllib.request.Request(url, headers={"Authorization": auth, **(headers or {})})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status, r.read()


def feed(url):
    status, body = fetch(url)
    assert status == 200, url
    if len(sys.argv) > 4:  # a feed parser checks what we write, when it is installed
        import feedparser
        parsed = feedparser.parse(body)
        assert not parsed.bozo, (url, parsed.bozo_exception)
    return ET.fromstring(body)


root_url = base + "/opds"
for entry in feed(root_url).iter(ATOM + "entry"):
    sub = [l for l in entry.iter(ATOM + "link") if l.get("rel") == "subsection"]
    series_url = urljoin(root_url, sub[0].get("href"))
    for vol in feed(series_url).iter(ATOM + "entry"):
        links = list(vol.iter(ATOM + "link"))
        acq = [l for l in links if l.get("rel") == "http://opds-spec.org/acquisition"][0]
        status, head = fetch(urljoin(series_url, acq.get("href")), {"Range": "bytes=0-3"})
        assert status == 206 and len(head) == min(4, int(acq.get("length"))), acq.get("href")
        pages = 0
        for stream in [l for l in links if l.get("rel") == "http://vaemendis.net/opds-pse/stream"]:
            for n in range(int(stream.get(PSE + "count"))):
                status, _ = fetch(urljoin(series_url, stream.get("href").replace("{pageNumber}", str(n))))
                assert status == 200
                pages += 1
        print(f"{vol.find(ATOM + 'title').text} {acq.get('type')} pages={pages}")
