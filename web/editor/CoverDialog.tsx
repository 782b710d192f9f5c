// The volume cover dialog: the volume's first page next to the new cover (MangaDex's by default,
// or an image from disk), saved through the page editor's cover command so it can be undone.
import { useEffect, useState } from "react";

import {
  chooseCoverImage,
  coverFilePreview,
  coverUrlPreview,
  resolveVolumeCovers,
  setVolumeCover,
  volumeCoverInfo,
} from "../app/bridge/toolCommands";
import { useModalDialog } from "../app/pieces/dialogs";
import { baseName } from "../app/pieces/format";
import type { CoverTarget, EditAnswer } from "../app/model/pageEdits";
import "./editor.css";

interface CoverInfo {
  editable: boolean;
  reason: string;
  hasCover: boolean;
  current: string;
}

type Search = "searching" | "loading" | "found" | "none" | "error";
type Choice = { src: string; url: string; file?: undefined } | { src: string; file: string; url?: undefined };

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export default function CoverDialog({
  target,
  onClose,
  onSaved,
}: {
  target: CoverTarget;
  onClose: () => void;
  onSaved: (answer: EditAnswer) => void;
}) {
  const { headingId, props } = useModalDialog();
  const [info, setInfo] = useState<CoverInfo | null>(null);
  const [search, setSearch] = useState<Search>("searching");
  const [searchError, setSearchError] = useState("");
  const [mangadex, setMangadex] = useState<Choice | null>(null);
  const [choice, setChoice] = useState<Choice | null>(null);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const indicesKey = target.indices.join(",");

  useEffect(() => {
    // A new target mounts a new dialog, so the state starts empty here.
    let live = true;
    volumeCoverInfo<CoverInfo>(target.path, target.indices).then(
      (answer) =>
        live && setInfo(answer ?? { editable: false, reason: "No answer", hasCover: false, current: "" }),
      (e: unknown) => live && setInfo({ editable: false, reason: message(e), hasCover: false, current: "" }),
    );
    void (async () => {
      const n = Number(target.n);
      const pairs = Number.isInteger(n)
        ? await resolveVolumeCovers(target.seriesTitle, target.volCount, [n])
        : [];
      const url = pairs.find(([v]) => Number(v) === n)?.[1];
      if (!live) return;
      if (!url) {
        setSearch("none");
        return;
      }
      setSearch("loading");
      try {
        const src = await coverUrlPreview(url);
        if (!live) return;
        const found: Choice = { src: src ?? "", url };
        setMangadex(found);
        setChoice((c) => c ?? found);
        setSearch("found");
      } catch (e) {
        if (!live) return;
        setSearchError(message(e));
        setSearch("error");
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target.path, target.n, indicesKey]);

  const close = () => {
    if (!saving) onClose();
  };

  const chooseFile = async () => {
    const file = await chooseCoverImage();
    if (!file) return;
    try {
      const src = await coverFilePreview(file);
      setChoice({ src: src ?? "", file });
      setError("");
    } catch (e) {
      setError(message(e));
    }
  };

  const save = async () => {
    if (!choice || saving) return;
    setSaving(true);
    setError("");
    try {
      const answer = await setVolumeCover<EditAnswer>(
        target.path,
        target.indices,
        choice.url ? { url: choice.url } : { file: choice.file },
        target.title,
      );
      setSaving(false);
      if (answer) onSaved(answer);
    } catch (e) {
      setError(message(e));
      setSaving(false);
    }
  };

  const can = !!info?.editable;
  const line = !info
    ? "Checking the volume…"
    : !info.editable
      ? info.reason
      : info.hasCover
        ? "This volume already has a cover. The new one replaces it, and you can undo it afterwards."
        : "The cover goes in as the volume's first page, so the library, the reader and your file browser show it. You can undo it afterwards.";
  const searchText: Record<Search, string> = {
    searching: "Looking for this volume's cover on MangaDex…",
    loading: "Loading MangaDex's cover…",
    found: "",
    none: "No cover found on MangaDex for this volume.",
    error: `Couldn't load MangaDex's cover. ${searchError}`,
  };
  const fromFile = !!choice?.file;

  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        {...props}
        className="kav-confirm kav-pop cv-dialog"
        data-state="open"
        data-testid="cover-dialog"
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          e.stopPropagation();
          close();
        }}
      >
        <div className="kav-confirm-eyebrow">{target.title}</div>
        <h2 id={headingId} className="kav-confirm-title">
          {info?.hasCover ? "Change cover" : "Add cover"}
        </h2>
        <p className="kav-confirm-body">{line}</p>
        <div className="cv-frames">
          <div className="cv-frame">
            <span className="cv-frame-label">Now</span>
            <div className={"cv-pic" + (info ? "" : " cv-shimmer")}>
              {info &&
                (info.current ? (
                  <img src={info.current} alt="The volume's first page" />
                ) : (
                  <span>No first page</span>
                ))}
            </div>
          </div>
          <span className="cv-arrow" aria-hidden="true">
            →
          </span>
          <div className="cv-frame">
            <span className="cv-frame-label">{fromFile ? "Your image" : "New cover"}</span>
            <div className="cv-pic">
              {choice ? <img src={choice.src} alt="The new cover" /> : <span>{searchText[search]}</span>}
            </div>
            {choice && (
              <span className="cv-source" title={choice.file}>
                {choice.file ? baseName(choice.file) : "From MangaDex"}
              </span>
            )}
          </div>
        </div>
        {can && (
          <div className="cv-choose">
            <button type="button" className="kav-btn" onClick={() => void chooseFile()} disabled={saving}>
              {fromFile ? "Choose another image…" : "Choose an image from your files…"}
            </button>
            {fromFile && mangadex && (
              <button type="button" className="kav-btn" onClick={() => setChoice(mangadex)} disabled={saving}>
                Use MangaDex's
              </button>
            )}
          </div>
        )}
        {error && (
          <div className="cv-error" role="alert">
            {error}
          </div>
        )}
        <div className="kav-confirm-buttons">
          <button type="button" className="kav-btn" onClick={close} disabled={saving}>
            {info && !info.editable ? "Close" : "Cancel"}
          </button>
          {can && (
            <button
              type="button"
              className="kav-btn accent-solid"
              disabled={!choice || saving}
              onClick={() => void save()}
            >
              {saving ? "Saving…" : info?.hasCover ? "Replace cover" : "Add cover"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
