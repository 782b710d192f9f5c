// Choosing which series (sub-folders) of a library folder are brought in: all of them, or a
// ticked list.
import { useEffect, useMemo, useState } from "react";

import { listSubfolders } from "../bridge/commands";
import { countOf } from "../pieces/format";

export interface SeriesChooserProps {
  folder: string;
  initial: string[] | null;
  startWithSome?: boolean;
  saveLabel: string;
  onSave(list: string[] | null): void;
  onCancel(): void;
  onBack?: () => void;
}

export function SeriesChooser({
  folder,
  initial,
  startWithSome,
  saveLabel,
  onSave,
  onCancel,
  onBack,
}: SeriesChooserProps) {
  const [folders, setFolders] = useState<string[] | null>(null);
  const [error, setError] = useState("");
  const [some, setSome] = useState(initial !== null || !!startWithSome);
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(initial ?? []));
  const [query, setQuery] = useState("");

  useEffect(() => {
    let wanted = true;
    listSubfolders(folder).then(
      (list) => wanted && setFolders(list ?? []),
      (e: unknown) => {
        if (!wanted) return;
        setError(e instanceof Error ? e.message : String(e));
        setFolders([]);
      },
    );
    return () => {
      wanted = false;
    };
  }, [folder]);

  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    return (folders ?? []).filter((f) => !q || f.toLowerCase().includes(q));
  }, [folders, query]);
  const chosen = (folders ?? []).filter((f) => ticked.has(f));
  const canSave = folders !== null && !error && (!some || chosen.length > 0);
  const setAll = (on: boolean) =>
    setTicked((t) => {
      const next = new Set(t);
      for (const f of shown)
        if (on) next.add(f);
        else next.delete(f);
      return next;
    });

  return (
    <div className="rt-chooser">
      <div className="rt-choices" role="radiogroup" aria-label="Series to bring in">
        <button
          type="button"
          role="radio"
          aria-checked={!some}
          className={"rt-choice" + (!some ? " on" : "")}
          onClick={() => setSome(false)}
        >
          <strong>All series</strong>
          <span>{folders === null ? "Counting…" : countOf(folders.length, "folder")}</span>
        </button>
        <button
          type="button"
          role="radio"
          aria-checked={some}
          className={"rt-choice" + (some ? " on" : "")}
          onClick={() => setSome(true)}
        >
          <strong>Only some</strong>
          <span>{some ? `${chosen.length} chosen` : "Pick from the list"}</span>
        </button>
      </div>
      {error && (
        <p className="rt-error" role="alert">
          {error}
        </p>
      )}
      {!some && folders !== null && folders.length > 200 && (
        <p className="rt-note">
          Reading {folders.length} series over the network takes a few minutes the first time. You can stop
          the scan from the sidebar.
        </p>
      )}
      {some && (
        <>
          <div className="rt-search-row">
            <input
              className="kav-input"
              type="search"
              placeholder="Search series"
              aria-label="Search series"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <button type="button" className="kav-btn" onClick={() => setAll(true)}>
              {query.trim() ? "Tick shown" : "All"}
            </button>
            <button type="button" className="kav-btn" onClick={() => setAll(false)}>
              {query.trim() ? "Untick shown" : "None"}
            </button>
          </div>
          <div className="rt-folder-list">
            {folders === null ? (
              <p className="rt-note">Listing the folders…</p>
            ) : folders.length === 0 ? (
              <p className="rt-note">This folder has no subfolders.</p>
            ) : shown.length === 0 ? (
              <p className="rt-note">No folder matches.</p>
            ) : (
              shown.map((f) => (
                <label key={f} className="rt-folder">
                  <input
                    type="checkbox"
                    checked={ticked.has(f)}
                    onChange={(e) =>
                      setTicked((t) => {
                        const next = new Set(t);
                        if (e.target.checked) next.add(f);
                        else next.delete(f);
                        return next;
                      })
                    }
                  />
                  <span>{f}</span>
                </label>
              ))
            )}
          </div>
        </>
      )}
      <div className="kav-confirm-buttons">
        {onBack && (
          <button type="button" className="kav-link" onClick={onBack}>
            ← Back
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" className="kav-btn" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="kav-btn accent-solid"
          disabled={!canSave}
          onClick={() => onSave(some ? chosen : null)}
        >
          {saveLabel}
          {some ? ` · ${chosen.length}` : ""}
        </button>
      </div>
    </div>
  );
}
