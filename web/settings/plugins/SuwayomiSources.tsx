// The "Manage Suwayomi" dialog's list of sources, with their icons and install buttons.
import { useEffect, useRef, useState } from "react";

import { listSources, openWebPage, sourceIconData, type SuwayomiSource } from "../../app/sources/suwayomi";
import { groupSources, langsText } from "./suwayomiCard";

export function SourceList({ address, flash }: { address: string; flash: boolean }) {
  const [state, setState] = useState<{ loading: boolean; list: SuwayomiSource[] | null }>({
    loading: true,
    list: null,
  });
  const [round, setRound] = useState(0);
  const box = useRef<HTMLElement>(null);
  useEffect(() => {
    let wanted = true;
    listSources().then(
      (list) => wanted && setState({ loading: false, list: list.length > 0 ? list : null }),
      () => wanted && setState({ loading: false, list: null }),
    );
    return () => {
      wanted = false;
    };
  }, [round, address]);
  useEffect(() => {
    if (!flash) return;
    const reduced =
      document.documentElement.classList.contains("reduce-motion") ||
      matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    box.current?.scrollIntoView({ behavior: reduced ? "auto" : "smooth", block: "nearest" });
  }, [flash]);
  const groups = state.list ? groupSources(state.list) : [];
  return (
    <section ref={box} className={"plg-sources" + (flash ? " flash" : "")} data-sources="">
      <div className="plg-sources-head">
        <h3>Your sources{groups.length > 0 ? ` · ${groups.length}` : ""}</h3>
        <button
          type="button"
          className="kav-link"
          onClick={() => {
            setState((s) => ({ ...s, loading: true }));
            setRound((r) => r + 1);
          }}
        >
          Refresh
        </button>
        <button
          type="button"
          className="kav-link"
          onClick={() => void openWebPage(`${address.replace(/\/+$/, "")}/browse?tab=extensions`)}
        >
          Add more sources ↗
        </button>
      </div>
      {state.loading && !state.list ? (
        <p className="plg-hint">Loading your sources…</p>
      ) : !state.list ? (
        <p className="plg-hint">Couldn't read the source list from Suwayomi.</p>
      ) : (
        <ul className="plg-chips">
          {groups.map((g) => (
            <li key={g.name} className="plg-chip" title={`${g.name} (${g.langs.join(", ")})`}>
              <SourceIcon path={g.icon} />
              <span className="plg-chip-name">{g.name}</span>
              {g.langs.length > 0 && <span className="plg-chip-langs">{langsText(g.langs)}</span>}
            </li>
          ))}
        </ul>
      )}
      <p className="plg-hint">
        Add more opens Suwayomi's Extensions page in your browser. Install one there, then press Refresh here.
        Compare what each source has for a series in Discover › Sources.
      </p>
    </section>
  );
}

/** A source's icon, fetched by the back end (the server may ask for a sign-in the page must not hold). */
function SourceIcon({ path }: { path: string }) {
  const [src, setSrc] = useState("");
  useEffect(() => {
    let wanted = true;
    void sourceIconData(path).then((data) => wanted && setSrc(data));
    return () => {
      wanted = false;
    };
  }, [path]);
  return src ? (
    <img className="plg-chip-icon" src={src} alt="" width={20} height={20} />
  ) : (
    <span className="plg-chip-icon empty" aria-hidden="true" />
  );
}
