import { describe, expect, it, vi } from "vitest";

import {
  FrameAssembler,
  MAX_VIEWERS,
  StreamHost,
  StreamViewer,
  type PeerFactory,
  type Signalling,
} from "./stream";

/** A room whose "rtc" messages go straight to the other side's handlers. */
function link() {
  const hostHandlers = new Set<(from: string, sig: unknown) => void>();
  const viewerHandlers = new Map<string, (from: string, sig: unknown) => void>();
  const toHost: Signalling = {
    sendRtc: (to, sig) => viewerHandlers.get(to)?.("host", sig),
    onRtc: (h) => (hostHandlers.add(h), () => void hostHandlers.delete(h)),
  };
  const viewerRoom = (id: string): Signalling => ({
    sendRtc: (_to, sig) => hostHandlers.forEach((h) => h(id, sig)),
    onRtc: (h) => (viewerHandlers.set(id, h), () => void viewerHandlers.delete(id)),
  });
  return { toHost, viewerRoom };
}

/** Peer connections that complete offers and answers at once without a network. */
const fakePeer: PeerFactory = () => {
  const pc = {
    iceGatheringState: "complete",
    connectionState: "new",
    localDescription: null as RTCSessionDescriptionInit | null,
    createDataChannel: () => ({ readyState: "connecting", close() {} }),
    createOffer: async () => ({ type: "offer", sdp: "o" }),
    createAnswer: async () => ({ type: "answer", sdp: "a" }),
    async setLocalDescription(d: RTCSessionDescriptionInit) {
      pc.localDescription = d;
    },
    setRemoteDescription: async () => {},
    addEventListener() {},
    removeEventListener() {},
    close() {},
  };
  return pc as unknown as RTCPeerConnection;
};

describe("page sharing", () => {
  it("answers a tenth offer with bye, and that viewer shows ended", async () => {
    const { toHost, viewerRoom } = link();
    const host = new StreamHost(toHost, () => [], fakePeer);
    const viewers = Array.from(
      { length: MAX_VIEWERS + 1 },
      (_, i) => new StreamViewer(viewerRoom(`v${i}`), "host", () => [], fakePeer),
    );
    for (const v of viewers) await v.start();
    await vi.waitFor(() => expect(viewers[MAX_VIEWERS]!.status).toBe("ended"));
    expect(viewers.slice(0, MAX_VIEWERS).every((v) => v.status === "connecting")).toBe(true);
    host.close();
  });

  it("ignores a header announcing a 7 MB part, and the bytes that follow", () => {
    const a = new FrameAssembler();
    expect(
      a.feed(JSON.stringify({ t: "page", id: "x", parts: [{ size: 7 * 1024 * 1024, w: 1, h: 1 }] })),
    ).toBeNull();
    expect(a.feed(new ArrayBuffer(10))).toBeNull();
    // A good frame after it is rebuilt whole, from slices.
    a.feed(
      JSON.stringify({
        t: "page",
        id: "y",
        parts: [
          { size: 5, w: 2, h: 3 },
          { size: 3, w: 1, h: 1 },
        ],
        key: "Vol 1#2",
        label: "Vol 1",
        page: 2,
      }),
    );
    expect(a.feed(new Uint8Array([1, 2, 3, 4]).buffer)).toBeNull();
    const done = a.feed(new Uint8Array([5, 6, 7, 8]).buffer);
    expect(done).not.toBeNull();
    expect(done !== "none" && done!.parts.map((p) => p.size)).toEqual([5, 3]);
    expect(done !== "none" && done!.header.key).toBe("Vol 1#2");
  });

  it("drops a frame that brings more bytes than announced; none clears", () => {
    const a = new FrameAssembler();
    a.feed(JSON.stringify({ t: "page", id: "y", parts: [{ size: 4, w: 1, h: 1 }] }));
    expect(a.feed(new ArrayBuffer(6))).toBeNull();
    expect(a.feed(new ArrayBuffer(4))).toBeNull();
    expect(a.feed(JSON.stringify({ t: "none" }))).toBe("none");
  });
});
