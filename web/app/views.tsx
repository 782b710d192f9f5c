// On-demand views: each view is a module of its own, loaded when first shown (or ahead of time by
// preloadViews) and then kept, so a preloaded view renders without waiting.
import { lazy, Suspense, type ComponentType, type ReactNode } from "react";

import { loadWithPreload } from "./navigation/preload";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyProps = any;
export interface ViewModule {
  default: ComponentType<AnyProps>;
}

export interface LazyView {
  (props: AnyProps): ReactNode;
  preload(): Promise<ViewModule>;
}

/** A view loaded on demand; `deps` are the shared chunks and style sheets it needs. */
export function lazyView(load: () => Promise<ViewModule>, deps: readonly string[] = []): LazyView {
  let loaded: ViewModule | undefined;
  let pending: Promise<ViewModule> | undefined;
  const preload = () =>
    (pending ??= loadWithPreload(load, deps).then(
      (m) => (loaded = m),
      (e: unknown) => {
        pending = undefined; // a later attempt may succeed
        throw e;
      },
    ));
  const Lazy = lazy(preload);
  const View = ((props: AnyProps) => {
    if (loaded) {
      const Loaded = loaded.default;
      return <Loaded {...props} />;
    }
    return <Lazy {...props} />;
  }) as LazyView;
  View.preload = preload;
  return View;
}

/** The views loaded on demand, by view id. */
export const VIEWS: Record<string, LazyView> = {};

/** Views drawn without waiting for a module (the library page), by view id. */
export const EAGER_VIEWS: Record<string, ComponentType> = {};

/** Adds a view the frame can show: a lazy view, or a component for the first paint. */
export function registerView(id: string, view: LazyView | ComponentType): void {
  if ("preload" in view) VIEWS[id] = view as LazyView;
  else EAGER_VIEWS[id] = view;
}

/** Parts of the frame that other modules fill: the title bar, the strip under it, the rail and overlays. */
export type FrameSlot = "titlebar" | "strip" | "rail" | "overlay";
export const FRAME_SLOTS: Record<FrameSlot, ComponentType[]> = {
  titlebar: [],
  strip: [],
  rail: [],
  overlay: [],
};

export function registerFrameSlot(slot: FrameSlot, component: ComponentType): void {
  FRAME_SLOTS[slot].push(component);
}

/** Requests every view at once; failures are ignored. */
export async function preloadViews(views: Record<string, LazyView> = VIEWS): Promise<void> {
  await Promise.allSettled(Object.values(views).map((v) => v.preload()));
}

export function ViewLoading() {
  return (
    <div className="kav-view-loading" role="status" aria-label="Loading">
      <span className="kav-spinner" aria-hidden="true" />
    </div>
  );
}

/** A pane's content: the view, with the spinner while its module loads. */
export function ViewPane({ view: View, ...props }: { view: LazyView } & Record<string, unknown>) {
  return (
    <Suspense fallback={<ViewLoading />}>
      <View {...props} />
    </Suspense>
  );
}
