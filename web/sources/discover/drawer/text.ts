// Small text helpers the drawer's parts share.

export const plain = (n: number) => String(Number(n));
export const texts = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "") : [];
