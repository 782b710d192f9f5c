// The library series with loose chapters to pack into volumes ("organizable"): checked two seconds
// after the series last changed, and handed to Discover as title keys (its drawer offers
// "Organize" for them).
import { useEffect, useRef, useSyncExternalStore } from "react";

import { titleKey } from "../catalog/match";
import { looseChapterSeries } from "../bridge/commands";
import { afterFirstPaint } from "../navigation/firstPaint";
import { storedRoots } from "../roots/store";

export const ORGANIZABLE_DELAY_MS = 2000;

let keys: ReadonlySet<string> = new Set();
const listeners = new Set<() => void>();

export const organizableKeys = (): ReadonlySet<string> => keys;

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => void listeners.delete(l);
}

/** The title keys of the organizable library series. */
export const useOrganizableKeys = (): ReadonlySet<string> => useSyncExternalStore(subscribe, organizableKeys);

interface CheckedSeries {
  title?: unknown;
  path?: unknown;
  chapters?: unknown;
  [field: string]: unknown;
}

/** What a change of the series means to the check: their paths, stats and chapter counts. */
const signature = (list: readonly CheckedSeries[]) =>
  JSON.stringify(list.map((s) => [s.path, s.chapters, s.sizeBytes, s.mtime, s.files]));

/** The organizable series among `list`, given the paths the back end answered. */
export function organizableOf<T extends CheckedSeries>(list: readonly T[], paths: readonly string[]): T[] {
  const set = new Set(paths);
  return list.filter((s) => typeof s.path === "string" && set.has(s.path));
}

/**
 * Runs the check for the frame's library; a newer change cancels a pending one and a failure
 * keeps what was known. `onFound` gets the organizable series (the OPDS push joins here).
 */
export function useOrganizableCheck<T extends CheckedSeries>(
  list: readonly T[],
  onFound?: (series: T[]) => void,
) {
  // The signature stands for the list: a new array with the same series does not start a check.
  // It is worked out after the first paint and only for a new array, as it goes through every series.
  const check = useRef<{ sig: string | null; cancel: () => void }>({ sig: null, cancel: () => {} });
  useEffect(
    () =>
      afterFirstPaint(() => {
        const sig = signature(list);
        if (sig === check.current.sig) return;
        check.current.cancel();
        let live = true;
        const t = setTimeout(() => {
          const roots = storedRoots();
          const ask = roots.length === 0 ? Promise.resolve<string[]>([]) : looseChapterSeries(roots);
          ask
            .then((paths) => {
              if (!live) return;
              const found = organizableOf(list, Array.isArray(paths) ? paths : []);
              keys = new Set(found.map((s) => titleKey(s.title)).filter(Boolean));
              for (const l of listeners) l();
              onFound?.(found);
            })
            .catch(() => {});
        }, ORGANIZABLE_DELAY_MS);
        check.current = {
          sig,
          cancel: () => {
            live = false;
            clearTimeout(t);
          },
        };
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [list],
  );
  useEffect(
    () => () => {
      check.current.cancel();
      check.current = { sig: null, cancel: () => {} };
    },
    [],
  );
}
