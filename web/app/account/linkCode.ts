// Link codes are 12 letters or digits, shown and typed in groups of four: "ABCD-EFGH-IJKL".

/** Upper case, letters and digits only, at most 12, a dash after every fourth but the last. */
export function formatLinkCode(text: string): string {
  const raw = text
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "")
    .slice(0, 12);
  return raw.replace(/(.{4})(?=.)/g, "$1-");
}
