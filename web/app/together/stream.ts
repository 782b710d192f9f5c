// Sharing the host's pages with readers who lack the volume: one WebRTC data channel per viewer,
// signalled through the room's "rtc" messages. The host sends a JSON header, then the JPEG parts
// in 16 KB slices; a viewer rebuilds the images and shows them.
export const MAX_VIEWERS = 9;
export const CHUNK = 16 * 1024;
export const HIGH_WATER = 2 * 1024 * 1024;
export const LOW_WATER = 256 * 1024;
export const MAX_PART = 6 * 1024 * 1024;
const ICE_WAIT_MS = 3000;
const OPEN_WAIT_MS = 20000;

export interface FrameHeader {
  t: "page";
  id: string;
  parts: { size: number; w: number; h: number }[];
  key: string;
  label: string;
  page: number;
}

export interface PageFrame {
  header: FrameHeader | { t: "none" };
  parts: ArrayBuffer[];
}

export interface Signalling {
  sendRtc(to: string, sig: unknown): void;
  onRtc(handler: (from: string, sig: unknown) => void): () => void;
}

export type PeerFactory = (config: RTCConfiguration) => RTCPeerConnection;

const defaultPeer: PeerFactory = (config) => new RTCPeerConnection(config);

/** Whether this web view can share pages at all. */
export const hasWebRtc = (): boolean => typeof RTCPeerConnection !== "undefined";

/** Waits until ICE gathering completes, at most 3 s. */
function gathered(pc: RTCPeerConnection): Promise<void> {
  if (pc.iceGatheringState === "complete") return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      pc.removeEventListener("icegatheringstatechange", check);
      resolve();
    };
    const check = () => pc.iceGatheringState === "complete" && done();
    const timer = setTimeout(done, ICE_WAIT_MS);
    pc.addEventListener("icegatheringstatechange", check);
  });
}

const sigType = (sig: unknown): string =>
  sig && typeof sig === "object" && typeof (sig as { type?: unknown }).type === "string"
    ? (sig as { type: string }).type
    : "";
const sdpOf = (sig: unknown): string =>
  typeof (sig as { sdp?: unknown }).sdp === "string" ? (sig as { sdp: string }).sdp : "";

interface Viewer {
  pc: RTCPeerConnection;
  channel: RTCDataChannel | null;
  pending: PageFrame | null;
}

/** The host's side: answers offers, keeps the current frame and sends it to every open channel. */
export class StreamHost {
  private viewers = new Map<string, Viewer>();
  private frame: PageFrame = { header: { t: "none" }, parts: [] };
  private stop: () => void;
  onCount: (n: number) => void = () => {};

  constructor(
    private room: Signalling,
    private ice: () => RTCIceServer[],
    private peer: PeerFactory = defaultPeer,
  ) {
    this.stop = room.onRtc((from, sig) => void this.signal(from, sig));
  }

  get count(): number {
    return [...this.viewers.values()].filter((v) => v.channel?.readyState === "open").length;
  }

  private async signal(from: string, sig: unknown): Promise<void> {
    const type = sigType(sig);
    if (type === "bye") return this.drop(from);
    if (type !== "offer") return;
    this.drop(from);
    if (this.viewers.size >= MAX_VIEWERS) {
      this.room.sendRtc(from, { type: "bye" });
      return;
    }
    let pc: RTCPeerConnection;
    try {
      pc = this.peer({ iceServers: this.ice() });
    } catch {
      this.room.sendRtc(from, { type: "bye" });
      return;
    }
    const viewer: Viewer = { pc, channel: null, pending: null };
    this.viewers.set(from, viewer);
    pc.ondatachannel = (e) => {
      const ch = e.channel;
      ch.binaryType = "arraybuffer";
      ch.bufferedAmountLowThreshold = LOW_WATER;
      viewer.channel = ch;
      ch.onopen = () => {
        this.onCount(this.count);
        this.sendTo(viewer, this.frame);
      };
      ch.onclose = () => this.drop(from);
      ch.onbufferedamountlow = () => {
        const next = viewer.pending;
        viewer.pending = null;
        if (next) this.sendTo(viewer, next);
      };
    };
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === "failed" || pc.connectionState === "closed") this.drop(from);
    };
    try {
      await pc.setRemoteDescription({ type: "offer", sdp: sdpOf(sig) });
      await pc.setLocalDescription(await pc.createAnswer());
      await gathered(pc);
      if (this.viewers.get(from) !== viewer) return;
      this.room.sendRtc(from, { type: "answer", sdp: pc.localDescription?.sdp ?? "" });
    } catch {
      this.drop(from);
      this.room.sendRtc(from, { type: "bye" });
    }
  }

  /** Forgets a viewer (also when they leave the room). */
  drop(id: string): void {
    const v = this.viewers.get(id);
    if (!v) return;
    this.viewers.delete(id);
    try {
      v.channel?.close();
      v.pc.close();
    } catch {
      // already closed
    }
    this.onCount(this.count);
  }

  /** Keeps only the viewers still in the room. */
  keepMembers(ids: readonly string[]): void {
    for (const id of [...this.viewers.keys()]) if (!ids.includes(id)) this.drop(id);
  }

  /** A new current frame, sent to every open channel. */
  show(frame: PageFrame): void {
    this.frame = frame;
    for (const v of this.viewers.values()) if (v.channel?.readyState === "open") this.sendTo(v, frame);
  }

  private sendTo(v: Viewer, frame: PageFrame): void {
    const ch = v.channel;
    if (!ch || ch.readyState !== "open") return;
    if (ch.bufferedAmount > HIGH_WATER) {
      v.pending = frame;
      return;
    }
    try {
      ch.send(JSON.stringify(frame.header));
      for (const part of frame.parts)
        for (let at = 0; at < part.byteLength; at += CHUNK) ch.send(part.slice(at, at + CHUNK));
    } catch {
      // a closing channel: its close event forgets the viewer
    }
  }

  close(): void {
    this.stop();
    for (const id of [...this.viewers.keys()]) this.drop(id);
  }
}

export type ViewerStatus = "connecting" | "live" | "ended" | "failed";

export interface SharedPage {
  images: string[];
  sizes: { w: number; h: number }[];
  key: string;
  label: string;
  page: number;
}

/** Collects frames from the channel: a header, then exactly the announced bytes. */
export class FrameAssembler {
  private header: FrameHeader | null = null;
  private got: ArrayBuffer[] = [];
  private bytes = 0;

  /** Feeds one message; answers a finished frame, "none", or null while collecting. */
  feed(data: unknown): { header: FrameHeader; parts: Blob[] } | "none" | null {
    if (typeof data === "string") {
      this.header = null;
      this.got = [];
      this.bytes = 0;
      let h: unknown;
      try {
        h = JSON.parse(data);
      } catch {
        return null;
      }
      if (!h || typeof h !== "object") return null;
      const head = h as Record<string, unknown>;
      if (head.t === "none") return "none";
      if (head.t !== "page" || !Array.isArray(head.parts) || head.parts.length < 1 || head.parts.length > 2)
        return null;
      const ok = head.parts.every(
        (p: unknown) =>
          !!p &&
          typeof p === "object" &&
          Number.isInteger((p as { size?: unknown }).size) &&
          (p as { size: number }).size >= 1 &&
          (p as { size: number }).size <= MAX_PART,
      );
      if (!ok) return null;
      this.header = {
        t: "page",
        id: typeof head.id === "string" ? head.id : "",
        parts: (head.parts as { size: number; w?: unknown; h?: unknown }[]).map((p) => ({
          size: p.size,
          w: Number(p.w) || 0,
          h: Number(p.h) || 0,
        })),
        key: typeof head.key === "string" ? head.key : "",
        label: typeof head.label === "string" ? head.label : "",
        page: Number.isInteger(head.page) ? (head.page as number) : 0,
      };
      return null;
    }
    if (!this.header || !(data instanceof ArrayBuffer)) return null;
    const total = this.header.parts.reduce((n, p) => n + p.size, 0);
    this.bytes += data.byteLength;
    if (this.bytes > total) {
      this.header = null;
      this.got = [];
      this.bytes = 0;
      return null;
    }
    this.got.push(data);
    if (this.bytes < total) return null;
    const all = new Uint8Array(total);
    let at = 0;
    for (const b of this.got) {
      all.set(new Uint8Array(b), at);
      at += b.byteLength;
    }
    const parts: Blob[] = [];
    let from = 0;
    for (const p of this.header.parts) {
      parts.push(new Blob([all.slice(from, from + p.size)], { type: "image/jpeg" }));
      from += p.size;
    }
    const header = this.header;
    this.header = null;
    this.got = [];
    this.bytes = 0;
    return { header, parts };
  }
}

/** A guest's side: one connection to the host, the shared page it shows, and its status. */
export class StreamViewer {
  status: ViewerStatus = "connecting";
  page: SharedPage | null = null;
  private pc: RTCPeerConnection | null = null;
  private channel: RTCDataChannel | null = null;
  private stop: () => void;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private assembler = new FrameAssembler();
  onChange: () => void = () => {};

  constructor(
    private room: Signalling,
    private hostId: string,
    private ice: () => RTCIceServer[],
    private peer: PeerFactory = defaultPeer,
  ) {
    this.stop = room.onRtc((from, sig) => void this.signal(from, sig));
  }

  async start(): Promise<void> {
    try {
      const pc = this.peer({ iceServers: this.ice() });
      this.pc = pc;
      const ch = pc.createDataChannel("pages", { ordered: true });
      ch.binaryType = "arraybuffer";
      this.channel = ch;
      ch.onopen = () => {
        if (this.timer) clearTimeout(this.timer);
        this.set("live");
      };
      ch.onclose = () => this.status !== "failed" && this.set("ended");
      ch.onmessage = (e) => this.receive(e.data);
      pc.onconnectionstatechange = () => pc.connectionState === "failed" && this.set("failed");
      this.timer = setTimeout(() => ch.readyState !== "open" && this.fail(), OPEN_WAIT_MS);
      await pc.setLocalDescription(await pc.createOffer());
      await gathered(pc);
      this.room.sendRtc(this.hostId, { type: "offer", sdp: pc.localDescription?.sdp ?? "" });
    } catch {
      this.fail();
    }
  }

  private fail(): void {
    this.set("failed");
    this.closeLink();
  }

  private async signal(from: string, sig: unknown): Promise<void> {
    if (from !== this.hostId || !this.pc) return;
    const type = sigType(sig);
    if (type === "bye") {
      this.set("ended");
      this.closeLink();
    } else if (type === "answer") {
      try {
        await this.pc.setRemoteDescription({ type: "answer", sdp: sdpOf(sig) });
      } catch {
        this.fail();
      }
    }
  }

  private receive(data: unknown): void {
    const out = this.assembler.feed(data);
    if (out === null) return;
    this.release();
    if (out === "none") {
      this.page = null;
    } else {
      this.page = {
        images: out.parts.map((b) => URL.createObjectURL(b)),
        sizes: out.header.parts.map((p) => ({ w: p.w, h: p.h })),
        key: out.header.key,
        label: out.header.label,
        page: out.header.page,
      };
    }
    this.onChange();
  }

  private set(status: ViewerStatus): void {
    if (this.status === status) return;
    this.status = status;
    this.onChange();
  }

  private release(): void {
    for (const u of this.page?.images ?? []) URL.revokeObjectURL(u);
  }

  private closeLink(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    try {
      this.channel?.close();
      this.pc?.close();
    } catch {
      // already closed
    }
    this.channel = null;
    this.pc = null;
  }

  /** Leaving: says bye, closes the link and lets the images go. */
  close(): void {
    if (this.pc) this.room.sendRtc(this.hostId, { type: "bye" });
    this.stop();
    this.closeLink();
    this.release();
    this.page = null;
  }
}

/** One page picture scaled to at most 2000 px on its longer side, as JPEG 0.85. */
export async function encodePage(src: string): Promise<{ data: ArrayBuffer; w: number; h: number } | null> {
  try {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.src = src;
    await img.decode();
    const scale = Math.min(1, 2000 / Math.max(img.naturalWidth, img.naturalHeight));
    const w = Math.max(1, Math.round(img.naturalWidth * scale));
    const h = Math.max(1, Math.round(img.naturalHeight * scale));
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    canvas.getContext("2d")!.drawImage(img, 0, 0, w, h);
    const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, "image/jpeg", 0.85));
    return blob ? { data: await blob.arrayBuffer(), w, h } : null;
  } catch {
    return null;
  }
}

export const frameId = (): string => {
  let id = "";
  while (id.length < 8) id += Math.random().toString(36).slice(2);
  return id.slice(0, 8);
};
