// What one series' run carries from step to step, and the loose number reading the steps share.
import type { FlowTarget } from "./model";

export interface Context {
  target: FlowTarget;
  path: string;
  flags: { downloadOk?: boolean };
  repeats: Map<string, number>;
  untils: Map<string, number>;
}

export const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};
