#!/usr/bin/env python3
"""A page of another origin for the desktop smoke test, on 127.0.0.1 (port chosen by the system).

GET /foreign.html tries the command bridge from inside Kavrel's window and POSTs what happened to
/report, which is written to the file named on the command line. Prints the port, then serves.
"""
import http.server
import os
import sys

REPORT = sys.argv[1]

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>foreign</title></head><body>foreign page
<script>
(async () => {
  const seen = { bridge: typeof window.__kavrel };
  try { seen.top = typeof window.top.__kavrel; } catch (e) { seen.top = "blocked"; }
  async function attempt(label, headers) {
    try {
      const r = await fetch("ipc://localhost/set_close_to_tray",
        { method: "POST", headers, body: JSON.stringify({ enabled: false }) });
      seen[label] = "status " + r.status;
    } catch (e) {
      seen[label] = "refused";
    }
  }
  await attempt("nokey", { "Content-Type": "application/json" });
  await attempt("guessed", { "Content-Type": "application/json", "Kavrel-Invoke-Key": "0".repeat(64) });
  await fetch("/report", { method: "POST", body: JSON.stringify(seen) });
})();
</script></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/foreign.html":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/report":
            with open(REPORT + ".tmp", "wb") as f:
                f.write(body)
            os.replace(REPORT + ".tmp", REPORT)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
