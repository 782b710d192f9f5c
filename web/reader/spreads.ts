// Page addresses and double-page spreads: which pages stand alone and where a spread starts.
/** The address of another page of the series: the chapter in `c=`, the page in `pg=`. */
export function pageAddress(src: string, chapter: number, page: number): string {
  return src.replace(/([?&]c=)\d+/, `$1${chapter}`).replace(/([?&]pg=)\d+/, `$1${page}`);
}

/** In double mode: 1 for a landscape page or one without a portrait partner, else 2. */
export function spreadStep(flags: readonly boolean[] | null, page: number): number {
  if (!flags) return 2;
  if (flags[page]) return 1;
  return page + 1 < flags.length && !flags[page + 1] ? 2 : 1;
}

/** The first page of the spread holding `page`. */
export function spreadStart(flags: readonly boolean[], page: number): number {
  let i = 0;
  while (i + spreadStep(flags, i) <= page) i += spreadStep(flags, i);
  return i;
}
