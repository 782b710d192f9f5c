// The reader's side of presence: the reader's module hands over its controller when it loads, so
// the frame learns the reading position without importing the reader.
import type { ReaderPosition } from "./presence";

/** What presence reads from the reader. */
export interface PresenceReader {
  subscribe(listener: () => void): () => void;
  getState(): {
    page: ReaderPosition | null;
    series: { title?: string; path?: string; id?: string } | null;
    volumes: { n: number; startIndex: number }[];
  };
}

let reader: PresenceReader | null = null;
const listeners = new Set<() => void>();

export function registerPresenceReader(r: PresenceReader): void {
  reader = r;
  for (const l of listeners) l();
}

export const presenceReader = (): PresenceReader | null => reader;

export function onPresenceReader(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
