// AniList's GraphQL endpoint as the spotlight asks it for banner images, on 127.0.0.1: POST
// "/graphql" answers the media of the asked ids that have a banner in `banners` (id → address);
// "/banner.jpg" is a wide image to show. `status` other than 200 makes the query fail that way;
// every asked id list is kept in `asked`.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { json, readBody } from "./fakeService.mjs";

export async function startFakeAnilist() {
  const dir = mkdtempSync(join(tmpdir(), "kavrel-banner-"));
  execFileSync("convert", ["-size", "900x300", "gradient:#e0a030-#3050c0", join(dir, "b.jpg")]);
  const image = readFileSync(join(dir, "b.jpg"));
  rmSync(dir, { recursive: true, force: true });
  const state = { banners: {}, status: 200, asked: [] };
  const server = createServer(async (req, res) => {
    if (req.method === "OPTIONS") return json(res, 204);
    if (req.url === "/banner.jpg") {
      res.writeHead(200, { "Content-Type": "image/jpeg", "Access-Control-Allow-Origin": "*" });
      return res.end(image);
    }
    if (req.method !== "POST" || req.url !== "/graphql") return json(res, 404, {});
    const body = await readBody(req);
    const ids = Array.isArray(body?.variables?.ids) ? body.variables.ids : [];
    state.asked.push(ids);
    if (state.status !== 200) return json(res, state.status, { errors: [{ message: "down" }] });
    const media = ids.map((id) => ({ id, bannerImage: state.banners[String(id)] ?? null }));
    return json(res, 200, { data: { Page: { media } } });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, endpoint: `${base}/graphql`, state, close: () => new Promise((r) => server.close(r)) };
}
