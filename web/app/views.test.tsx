import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { lazyView, preloadViews, ViewPane } from "./views";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;
function render(node: React.ReactNode) {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root!.render(node));
}
afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("views", () => {
  it("shows the Loading spinner until the view's module arrives", async () => {
    const module = deferred<{ default: () => React.ReactNode }>();
    const View = lazyView(() => module.promise);
    render(<ViewPane view={View} />);
    expect(container.querySelector('[role="status"]')?.getAttribute("aria-label")).toBe("Loading");
    await act(async () => module.resolve({ default: () => <p>Organize</p> }));
    expect(container.textContent).toBe("Organize");
  });

  it("renders a preloaded view at once and loads each module once", async () => {
    const load = vi.fn(async () => ({ default: ({ title }: { title: string }) => <p>{title}</p> }));
    const failing = lazyView(() => Promise.reject(new Error("offline")));
    const views = { settings: lazyView(load), broken: failing };
    await preloadViews(views); // the failure is ignored
    render(<ViewPane view={views.settings} title="Settings" />);
    expect(container.textContent).toBe("Settings");
    await views.settings.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });
});
