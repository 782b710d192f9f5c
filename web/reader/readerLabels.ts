// How the reader's chrome writes volumes and chapter labels.

export const vol = (n: number) => `VOL.${String(n).padStart(2, "0")}`;
export const shortLabel = (label: string) => label.replace(/^Vol[^·]*·\s*/, "");
