// The frame's catalogue: created once, matched against the library on every change of either,
// asked for the plans of matched and followed series, and the followed set with its toggle.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { onAppEvent } from "../bridge/appEvents";
import { anonymousGet, optionalAuthGet } from "../account/client";
import { quillbrookOn } from "../account/quillbrook";
import { FOLLOWS_KEY, mergeFollowsAtSignIn, putFollows, readFollows } from "../account/sync";
import { deployment, serviceOrigin } from "../bridge/deployment";
import type { CatalogMatch } from "../model/organize";
import { writeJson } from "../bridge/storage";
import { toastSuccess, push } from "../pieces/toasts";
import { CatalogState, type UpdatesFeed } from "./catalog";
import { findByTitle, matchLibrary, setCoverBase, type CatalogRecord, type LibrarySeries } from "./match";
import type { PlanState } from "./plans";

let shared: CatalogState | null = null;

function catalogState(): CatalogState {
  if (shared) return shared;
  setCoverBase(serviceOrigin());
  shared = new CatalogState({
    get: (path, cache) => anonymousGet(serviceOrigin() + path, cache),
    // Nothing goes to a service left at its placeholder address.
    fetchPlans: (query) =>
      deployment().serviceConfigured
        ? optionalAuthGet(`/api/catalog/plans?ids=${query}`)
        : Promise.reject(new Error("no service")),
  });
  if (deployment().serviceConfigured) void shared.start();
  return shared;
}

export interface CatalogView {
  list: CatalogRecord[];
  followed: ReadonlySet<string>;
  toggleFollow(record: CatalogRecord): void;
  planState(record: CatalogRecord | null | undefined): PlanState;
  planLimitMessage(): string;
  withPlan(record: CatalogRecord): Promise<CatalogRecord>;
  ensurePlans(ids: readonly unknown[]): Promise<void>;
  refreshCatalog(): Promise<void>;
  /** What the organizer needs of the catalogue. */
  catalogByTitle(title: string): CatalogMatch | null;
  loadPlan(match: CatalogMatch): Promise<CatalogMatch>;
  catalogLimit(): string | null;
  /** Discover: a refresh is running; the updates feed; nothing could be loaded (or no service). */
  refreshing: boolean;
  feed: UpdatesFeed;
  unavailable: boolean;
  /** The system's words for the last failed load ("" when none). */
  failure: string;
}

const asMatch = (r: CatalogRecord): CatalogMatch => ({
  id: r.id === undefined ? null : String(r.id),
  title: r.title,
  plan: Array.isArray(r.volumePlan) ? r.volumePlan : null,
});

export function useCatalog<T extends LibrarySeries>(
  library: T[],
  signedIn: boolean,
  catalogueHasEntries: () => void,
): { matched: T[]; catalog: CatalogView } {
  const state = useMemo(() => catalogState(), []);
  const [list, setList] = useState(state.list);
  const [meta, setMeta] = useState(() => ({
    refreshing: state.refreshing,
    feed: state.feed,
    failed: state.failed,
    failure: state.failure,
  }));
  const [stored, setFollowed] = useState<ReadonlySet<string>>(() => new Set(readFollows()));
  const matched = useMemo(() => (list.length > 0 ? matchLibrary(library, list) : library), [library, list]);
  // Ongoing series of the library are followed without asking.
  const followed = useMemo<ReadonlySet<string>>(() => {
    const auto = matched
      .filter(
        (s) => s.matched === true && s.status === "Ongoing" && typeof s.catalogId === "string" && s.catalogId,
      )
      .map((s) => s.catalogId as string)
      .filter((id) => !stored.has(id));
    return auto.length > 0 ? new Set([...stored, ...auto]) : stored;
  }, [matched, stored]);
  const listRef = useRef(list);
  const followedRef = useRef(followed);
  const signedInRef = useRef(signedIn);
  useLayoutEffect(() => {
    listRef.current = list;
    followedRef.current = followed;
    signedInRef.current = signedIn;
  });

  useEffect(
    () =>
      state.subscribe(() => {
        setList(state.list);
        setMeta((m) =>
          m.refreshing === state.refreshing &&
          m.feed === state.feed &&
          m.failed === state.failed &&
          m.failure === state.failure
            ? m
            : {
                refreshing: state.refreshing,
                feed: state.feed,
                failed: state.failed,
                failure: state.failure,
              },
        );
      }),
    [state],
  );
  useEffect(() => {
    if (list.length > 0) catalogueHasEntries();
  }, [list, catalogueHasEntries]);

  const storeFollows = useCallback((ids: Iterable<string>) => {
    const set = new Set(ids);
    writeJson(FOLLOWS_KEY, [...set]);
    setFollowed(set);
    if (signedInRef.current) void putFollows([...set]);
  }, []);

  // Sign-in joins the account's follows with these; sign-out forgets them.
  useEffect(() => {
    if (!signedIn) return;
    let wanted = true;
    void mergeFollowsAtSignIn().then((ids) => wanted && ids && setFollowed(new Set(ids)));
    return () => {
      wanted = false;
    };
  }, [signedIn]);
  useEffect(() => onAppEvent("kavrel:signout", () => setFollowed(new Set())), []);

  const written = useRef("");
  useEffect(() => {
    const ids = [...followed];
    if (followed === stored || written.current === `${signedIn}|${ids.join(",")}`) return;
    written.current = `${signedIn}|${ids.join(",")}`;
    writeJson(FOLLOWS_KEY, ids);
    if (signedIn) void putFollows(ids);
  }, [followed, stored, signedIn]);

  useEffect(() => {
    const ids = matched.filter((s) => s.matched === true).map((s) => s.catalogId);
    void state.plans.ensurePlans([...ids, ...followed]);
  }, [state, matched, followed]);

  const catalog = useMemo<CatalogView>(
    () => ({
      list,
      followed,
      toggleFollow: (record) => {
        const id = String(record.id ?? "");
        if (!id) return;
        const title = record.title || "this series";
        const next = new Set(followedRef.current);
        if (next.has(id)) {
          next.delete(id);
          storeFollows(next);
          push(`Stopped following “${title}”.`, { kind: "info" });
          return;
        }
        next.add(id);
        storeFollows(next);
        toastSuccess(
          quillbrookOn()
            ? `Now following “${title}”. Quillbrook will alert you when new chapters drop.`
            : `Now following “${title}”. Turn on Quillbrook in Plugins to get new-chapter alerts.`,
        );
      },
      planState: (record) => state.plans.planState(record),
      planLimitMessage: () => state.plans.limitMessage,
      withPlan: (record) => state.withPlan(record),
      ensurePlans: (ids) => state.plans.ensurePlans(ids),
      refreshCatalog: () => state.refreshCatalog(),
      catalogByTitle: (title) => {
        const r = findByTitle(title, listRef.current);
        return r ? asMatch(r) : null;
      },
      loadPlan: async (match) => {
        const r = listRef.current.find((x) => String(x.id) === String(match.id));
        return r ? asMatch(await state.withPlan(r)) : match;
      },
      catalogLimit: () => state.plans.limitMessage || null,
      refreshing: meta.refreshing,
      feed: meta.feed,
      unavailable: list.length === 0 && !meta.refreshing && (!deployment().serviceConfigured || meta.failed),
      failure: meta.failure,
    }),
    [state, list, followed, storeFollows, meta],
  );
  return { matched, catalog };
}
