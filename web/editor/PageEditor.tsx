// The page editor overlay: the pages of one unit as a grid of tiles that the user selects, drags,
// rotates, splits, crops and deletes in a working copy, a large preview with crop mode, and the
// save that hands the keep list to the back end.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { inDesktop, listen } from "../app/bridge/bridge";
import { applyPageEdits, pageEditInfo, pageTrimSuggest } from "../app/bridge/toolCommands";
import { useModalDialog, type ConfirmRequest } from "../app/pieces/dialogs";
import { plural } from "../app/pieces/format";
import { useFrame } from "../app/Frame";
import type { EditAnswer, EditorTarget } from "../app/model/pageEdits";
import { Icon } from "../app/pieces/Icon";
import { SelectionBar, type MenuItem, type SelectionPart } from "../app/pieces/SelectionBar";
import { NoticeBar } from "../app/pieces/pieces";
import { readText, writeText } from "../app/bridge/storage";
import { push } from "../app/pieces/toasts";
import {
  applyTrim,
  aspectOf,
  counts,
  emptiedChapters,
  initialWork,
  isDirty,
  isSpread,
  joinHalves,
  keepList,
  makeCover,
  moveToEnd,
  moveToSlot,
  newNumbers,
  newVolumeStart,
  reverse,
  rotate,
  setCrop,
  slotTiles,
  splitIntoVolume,
  splitSelected,
  splitSpreads,
  spreadCount,
  suggestVolumeName,
  tileCaption,
  toggleDelete,
  type EditPage,
  type UnitInfo,
  type Work,
} from "./workingCopy";
import "./editor.css";
import { TileView, Preview } from "./PageTiles";
import { useGridPointer } from "./useGridPointer";

const SPLIT_KEY = "kavrel.pages.splitRtl";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export default function PageEditor({
  target,
  onClose,
  onSaved,
}: {
  target: EditorTarget;
  onClose: () => void;
  onSaved: (answer: EditAnswer) => void;
}) {
  const frame = useFrame();
  const modal = useModalDialog();
  const [info, setInfo] = useState<UnitInfo | null>(null);
  const [error, setError] = useState("");
  const [work, setWork] = useState<Work>({ tiles: [], slots: [] });
  const [sel, setSel] = useState<Set<number>>(new Set());
  const anchor = useRef<number | null>(null);
  const [rightFirst, setRightFirst] = useState(() => readText(SPLIT_KEY) !== "0");
  const [preview, setPreview] = useState<number | null>(null);
  const [cropMode, setCropMode] = useState(false);
  const [flash, setFlash] = useState<number | null>(null);
  const [saving, setSaving] = useState<{ done: number; total: number } | null>(null);
  const [trimming, setTrimming] = useState(false);
  const [measured, setMeasured] = useState<Map<number, number>>(new Map());
  const asking = useRef(false);
  const gridRef = useRef<HTMLDivElement>(null);
  const skipClick = useRef(false);

  const indicesKey = target.indices.join(",");
  const pages: EditPage[] = useMemo(() => info?.pages ?? [], [info]);
  const editable = !!info?.editable;

  // The unit's details and a fresh working copy (a new target mounts a new editor).
  useEffect(() => {
    let live = true;
    pageEditInfo<UnitInfo>(target.path, target.indices).then(
      (answer) => {
        if (!live) return;
        if (!answer) {
          setError("No pages found");
          return;
        }
        setInfo(answer);
        setWork(initialWork(answer, target.indices));
      },
      (e: unknown) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target.path, indicesKey]);

  const dirty = info !== null && isDirty(work, pages);
  const { kept, deleted } = counts(work);
  const numbers = useMemo(() => newNumbers(work), [work]);
  const several = work.slots.length > 1;

  const ask = useCallback(
    async (request: ConfirmRequest) => {
      asking.current = true;
      try {
        return await frame.askConfirm(request);
      } finally {
        asking.current = false;
      }
    },
    [frame],
  );

  const requestClose = useCallback(async () => {
    if (dirty && !saving) {
      const ok = await ask({
        title: "Discard page edits?",
        body: "Your changes to this volume haven't been saved.",
        okLabel: "Discard",
        cancelLabel: "Keep editing",
        danger: true,
      });
      if (ok !== true) return;
    }
    onClose();
  }, [dirty, saving, ask, onClose]);

  // --- operations -----------------------------------------------------------------------------
  const change = (next: Work) => setWork(next);
  const selectAll = () => setSel(new Set(work.tiles.map((t) => t.id)));

  const newVolume = async () => {
    const start = newVolumeStart(work, sel);
    if (start < 0) return;
    const slot = work.slots[work.tiles[start]!.ch]!;
    const labels = work.slots.map((s) => s.label);
    const answer = await ask({
      eyebrow: "New volume",
      title: "Split into a new volume",
      body: `This page and the ones after it in “${slot.label}” move into a new volume next to it. Volumes are read in name order (their number first), so keep the number and add a letter — like 01a — to place it right after.`,
      input: { defaultValue: suggestVolumeName(slot.file, labels), placeholder: "Volume name" },
      okLabel: "Split",
    });
    if (typeof answer !== "string" || !answer) return;
    if (labels.includes(answer)) {
      push(`There's already a volume called “${answer}”.`, { kind: "error" });
      return;
    }
    setWork((w) => splitIntoVolume(w, newVolumeStart(w, sel), answer));
    setSel(new Set());
  };

  const trim = async (ids: number[]) => {
    const chosen = work.tiles.filter((t) => ids.includes(t.id) && !t.deleted);
    if (chosen.length === 0 || trimming) return;
    setTrimming(true);
    try {
      const items = chosen.map((t) => (t.half ? { id: t.src, half: t.half } : { id: t.src }));
      const crops = await pageTrimSuggest(target.path, target.indices, items);
      const done = applyTrim(
        work,
        chosen.map((t) => t.id),
        crops,
      );
      setWork(
        (w) =>
          applyTrim(
            w,
            chosen.map((t) => t.id),
            crops,
          ).work,
      );
      push(
        done.trimmed > 0
          ? `Trimmed the borders of ${done.trimmed} ${plural(done.trimmed, "page")}.`
          : "No plain white or black borders found.",
        { kind: done.trimmed > 0 ? "success" : "info" },
      );
    } catch (e) {
      push(message(e), { kind: "error" });
    } finally {
      setTrimming(false);
    }
  };

  const split = () => {
    const { work: next, made } = splitSelected(work, sel, pages.length, rightFirst);
    setWork(next);
    setSel(new Set(made));
  };
  const join = () => {
    const { work: next, joined } = joinHalves(work, sel);
    setWork(next);
    setSel(new Set(joined));
  };
  const chooseSide = (rtl: boolean) => {
    setRightFirst(rtl);
    writeText(SPLIT_KEY, rtl ? "1" : "0");
  };

  const reset = () => {
    if (!info) return;
    setWork(initialWork(info, target.indices));
    setSel(new Set());
  };

  const save = async () => {
    if (!info || !dirty || saving || !editable) return;
    if (deleted > 0) {
      const ok = await ask({
        title: `Delete ${deleted} ${plural(deleted, "page")}?`,
        body: "The pages are removed from the file. You can undo right after saving.",
        okLabel: "Delete & save",
        danger: true,
      });
      if (ok !== true) return;
    }
    setSaving({ done: 0, total: 0 });
    let stop: (() => void) | undefined;
    try {
      if (inDesktop())
        stop = await listen<{ done: number; total: number }>("page_edit:progress", (p) =>
          setSaving({ done: Number(p.done) || 0, total: Number(p.total) || 0 }),
        );
      const answer = await applyPageEdits<EditAnswer>(
        target.path,
        target.indices,
        info.sig,
        keepList(work),
        target.title,
      );
      if (answer) onSaved(answer);
    } catch (e) {
      push(message(e), { kind: "error", duration: 8000 });
    } finally {
      stop?.();
      setSaving(null);
    }
  };

  // --- selection clicks -------------------------------------------------------------------------
  const clickTile = (id: number, shift: boolean) => {
    if (skipClick.current) {
      skipClick.current = false;
      return;
    }
    if (shift && anchor.current !== null) {
      const a = work.tiles.findIndex((t) => t.id === anchor.current);
      const b = work.tiles.findIndex((t) => t.id === id);
      if (a >= 0 && b >= 0) {
        const [lo, hi] = a < b ? [a, b] : [b, a];
        setSel((s) => new Set([...s, ...work.tiles.slice(lo, hi + 1).map((t) => t.id)]));
        return;
      }
    }
    anchor.current = id;
    setSel((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  // --- pointer: rubber band and dragging tiles ------------------------------------------------
  const { band, dropAt, dragging, onGridDown, onGridMove, onGridUp } = useGridPointer({
    gridRef,
    work,
    setWork,
    sel,
    setSel,
    editable,
    preview,
    skipClickRef: skipClick,
  });

  // --- preview --------------------------------------------------------------------------------
  const previewIndex = preview === null ? -1 : work.tiles.findIndex((t) => t.id === preview);
  const previewTile = previewIndex >= 0 ? work.tiles[previewIndex]! : null;

  const closePreview = useCallback(() => {
    const id = preview;
    setPreview(null);
    setCropMode(false);
    if (id === null) return;
    setFlash(id);
    requestAnimationFrame(() => {
      const el = gridRef.current?.querySelector<HTMLElement>(`[data-tile="${id}"]`);
      el?.scrollIntoView({ block: "center" });
    });
    setTimeout(() => setFlash((f) => (f === id ? null : f)), 1800);
  }, [preview]);

  const stepPreview = useCallback(
    (by: number) => {
      const i = previewIndex + by;
      if (i >= 0 && i < work.tiles.length) setPreview(work.tiles[i]!.id);
    },
    [previewIndex, work.tiles],
  );

  // --- keyboard ---------------------------------------------------------------------------------
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  useLayoutEffect(() => {
    keyRef.current = (e: KeyboardEvent) => {
      if (asking.current || document.querySelector(".kav-confirm")) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
      const only = (id: number) => new Set([id]);
      if (previewTile) {
        const id = previewTile.id;
        if (e.key === "Escape") closePreview();
        else if (e.key === "ArrowLeft") stepPreview(-1);
        else if (e.key === "ArrowRight") stepPreview(1);
        else if (!editable) return;
        else if (e.key === " " || e.key === "Enter") clickTile(id, false);
        else if (e.key === "r" || e.key === "R") change(rotate(work, only(id), e.shiftKey ? 270 : 90));
        else if (e.key === "Delete" || e.key === "Backspace") change(toggleDelete(work, only(id)));
        else if (e.key === "c" || e.key === "C") setCropMode((c) => !c);
        else return;
        e.preventDefault();
        return;
      }
      if (e.key === "Escape") {
        if (sel.size > 0) setSel(new Set());
        else void requestClose();
      } else if ((e.ctrlKey || e.metaKey) && (e.key === "a" || e.key === "A")) selectAll();
      else if (!editable || sel.size === 0) return;
      else if (e.key === "Delete" || e.key === "Backspace") change(toggleDelete(work, sel));
      else if (e.key === "r" || e.key === "R") change(rotate(work, sel, e.shiftKey ? -90 : 90));
      else return;
      e.preventDefault();
    };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // --- display --------------------------------------------------------------------------------
  const spreads = spreadCount(work, pages);
  const side = rightFirst ? "right" : "left";
  const emptied = emptiedChapters(work);
  const chosen = work.tiles.filter((t) => sel.has(t.id));
  const allDeleted = chosen.length > 0 && chosen.every((t) => t.deleted);
  const hasWhole = chosen.some((t) => t.half === undefined && !t.deleted);
  const hasHalf = chosen.some((t) => t.half !== undefined);
  const hasCrop = chosen.some((t) => t.crop !== undefined);

  const sideChoices: MenuItem[] = [
    { label: "Right half first", action: () => chooseSide(true), checked: rightFirst },
    { label: "Left half first", action: () => chooseSide(false), checked: !rightFirst },
  ];
  const barParts: SelectionPart[] = [
    {
      type: "button",
      icon: "rotateLeft",
      label: "Rotate left (Shift+R)",
      tip: "Rotate left (Shift+R)",
      iconOnly: true,
      action: () => change(rotate(work, sel, -90)),
    },
    {
      type: "button",
      icon: "rotateRight",
      label: "Rotate right (R)",
      tip: "Rotate right (R)",
      iconOnly: true,
      action: () => change(rotate(work, sel, 90)),
    },
    {
      type: "menu",
      label: "Order",
      icon: "order",
      items: [
        { label: "Make cover", hint: "first page", action: () => change(makeCover(work, sel)) },
        { label: "Move to end", action: () => change(moveToEnd(work, sel)) },
        { label: "Reverse order", action: () => change(reverse(work, sel)), hidden: sel.size < 2 },
        { divider: true },
        { label: "New volume from here", action: () => void newVolume() },
      ],
    },
    ...(several
      ? [
          {
            type: "menu" as const,
            label: "Move to",
            icon: "moveTo" as const,
            items: work.slots.map((s, i) => ({
              label: s.isNew ? `${s.label} (new)` : s.label,
              action: () => change(moveToSlot(work, sel, i)),
            })),
          },
        ]
      : []),
    {
      type: "menu",
      label: "Spread",
      icon: "spread",
      items: [
        { label: "Split into two pages", action: split, hidden: !hasWhole },
        { label: "Join the halves", action: join, hidden: !hasHalf },
        { divider: true },
        ...sideChoices,
      ],
    },
    {
      type: "menu",
      label: trimming ? "Trimming…" : "Crop",
      icon: "crop",
      items: [
        { label: "Auto-trim borders", hint: "white or black", action: () => void trim([...sel]) },
        { label: "Clear crop", action: () => change(setCrop(work, sel, undefined)), hidden: !hasCrop },
      ],
    },
    {
      type: "button",
      icon: allDeleted ? "restore" : "trash",
      label: allDeleted ? "Restore" : "Delete",
      tip: "Delete / Backspace",
      tone: allDeleted ? undefined : "danger",
      action: () => change(toggleDelete(work, sel)),
    },
  ];

  const crumb = String(target.series?.title || "Pages");
  const saveText = saving
    ? saving.total > 0
      ? `Saving ${saving.done}/${saving.total}…`
      : "Saving…"
    : "Save";
  const firstOfSlot = new Map<number, number>();
  for (const t of work.tiles) if (!t.deleted && !firstOfSlot.has(t.ch)) firstOfSlot.set(t.ch, t.id);

  return (
    <div {...modal.props} className="pe-overlay" data-testid="page-editor">
      <header className="pe-head">
        <nav className="pe-crumb" aria-label="Breadcrumb">
          <span className="pe-dim">{crumb}</span>
          <span className="pe-dim" aria-hidden="true">
            ›
          </span>
          <strong id={modal.headingId}>{target.label || target.title}</strong>
        </nav>
        {info && (
          <span className="pe-count">
            {kept} {plural(kept, "page")}
            {deleted > 0 && <span className="pe-danger"> · {deleted} to delete</span>}
          </span>
        )}
        <span className="pe-space" />
        {dirty && !saving && (
          <button type="button" className="kav-btn" onClick={reset}>
            Reset
          </button>
        )}
        <button type="button" className="kav-btn" onClick={() => void requestClose()}>
          Cancel
        </button>
        <button
          type="button"
          className="kav-btn accent-solid pe-save"
          disabled={!dirty || !editable || !!saving}
          onClick={() => void save()}
        >
          {saveText}
        </button>
        {saving && (
          <span className="pe-save-bar" aria-hidden="true">
            <span style={{ width: saving.total > 0 ? `${(100 * saving.done) / saving.total}%` : "30%" }} />
          </span>
        )}
      </header>

      {error ? (
        <div className="pe-message" role="alert">
          {error}
        </div>
      ) : !info ? (
        <div className="pe-message" role="status">
          Loading pages…
        </div>
      ) : (
        <>
          <div className="pe-notices">
            {!editable && info.reason && <NoticeBar tone="warning">{info.reason}</NoticeBar>}
            {emptied.length > 0 && (
              <NoticeBar tone="warning">
                Saving removes {emptied.join(", ")} — no pages left (they were moved or deleted). Undo brings{" "}
                {emptied.length === 1 ? "it" : "them"} back.
              </NoticeBar>
            )}
            {info.note && <NoticeBar>{info.note}</NoticeBar>}
          </div>
          {editable && (
            <div className="pe-tools">
              <span className="pe-help">
                Click to select · drag to reorder · <kbd>⇧</kbd> + click selects a run · double-click or{" "}
                <Icon name="search" size={13} /> to preview
              </span>
              <span className="pe-space" />
              {spreads > 0 && (
                <button
                  type="button"
                  className="kav-btn"
                  title={`Split every two-page spread into two pages, ${side} half first`}
                  onClick={() => {
                    setWork(splitSpreads(work, pages, rightFirst));
                    setSel(new Set());
                  }}
                >
                  Split double pages ({spreads})
                </button>
              )}
              <button
                type="button"
                className="kav-btn"
                title="Which half comes first when splitting — right first for manga (right to left)"
                onClick={() => chooseSide(!rightFirst)}
              >
                {rightFirst ? "Right half first" : "Left half first"}
              </button>
              {sel.size < work.tiles.length && (
                <button type="button" className="kav-btn" onClick={selectAll}>
                  Select all
                </button>
              )}
            </div>
          )}
          {editable && sel.size > 0 && (
            <div className="pe-selbar">
              <SelectionBar count={sel.size} onClear={() => setSel(new Set())} parts={barParts} />
            </div>
          )}
          <div
            ref={gridRef}
            className={"pe-grid" + (dragging || band ? " no-select" : "")}
            onPointerDown={onGridDown}
            onPointerMove={onGridMove}
            onPointerUp={onGridUp}
            onPointerCancel={onGridUp}
          >
            {work.tiles.map((t, i) => {
              const page = pages[t.src];
              const slot = work.slots[t.ch];
              const divider = several && firstOfSlot.get(t.ch) === t.id && slot;
              const spread = t.half === undefined && t.rotate === 0 && isSpread(page);
              const name = page?.name ?? "";
              const title =
                name + (t.half ? ` (${t.half} half)` : "") + (several && slot ? ` · ${slot.label}` : "");
              const gapHere = !!dragging && dropAt?.gap === i;
              const gapAfter = !!dragging && dropAt?.gap === work.tiles.length && i === work.tiles.length - 1;
              return (
                <TileView
                  key={t.id}
                  divider={
                    divider
                      ? {
                          label: slot.label,
                          isNew: slot.isNew,
                          count: slotTiles(work, t.ch).length,
                          select: () => setSel((s) => new Set([...s, ...slotTiles(work, t.ch)])),
                        }
                      : null
                  }
                  tile={t}
                  page={page}
                  title={title}
                  aspect={aspectOf({ ...t, half: undefined }, page, measured.get(t.src))}
                  selected={sel.has(t.id)}
                  flash={flash === t.id}
                  dragged={!!dragging?.has(t.id)}
                  gapBefore={gapHere}
                  gapAfter={gapAfter}
                  spread={spread}
                  caption={tileCaption(work, t, pages, numbers)}
                  onClick={(shift) => clickTile(t.id, shift)}
                  keys={preview === null}
                  onPreview={() => setPreview(t.id)}
                  onMeasured={(a) =>
                    !page?.width && setMeasured((m) => (m.get(t.src) === a ? m : new Map(m).set(t.src, a)))
                  }
                />
              );
            })}
            {band && <div className="pe-band" style={band} />}
          </div>
        </>
      )}
      {previewTile && info && (
        <Preview
          tile={previewTile}
          page={pages[previewTile.src]}
          aspect={aspectOf(
            { ...previewTile, half: undefined },
            pages[previewTile.src],
            measured.get(previewTile.src),
          )}
          number={numbers.get(previewTile.id) ?? 0}
          kept={kept}
          editable={editable}
          selected={sel.has(previewTile.id)}
          cropMode={cropMode}
          trimming={trimming}
          othersSelected={[...sel].filter((id) => id !== previewTile.id).length}
          canPrev={previewIndex > 0}
          canNext={previewIndex < work.tiles.length - 1}
          onPrev={() => stepPreview(-1)}
          onNext={() => stepPreview(1)}
          onClose={closePreview}
          onSelect={() => clickTile(previewTile.id, false)}
          onRotate={(by) => change(rotate(work, new Set([previewTile.id]), by))}
          onDelete={() => change(toggleDelete(work, new Set([previewTile.id])))}
          onCropMode={() => setCropMode((c) => !c)}
          onCrop={(c) => change(setCrop(work, new Set([previewTile.id]), c))}
          onCropOthers={() => change(setCrop(work, sel, previewTile.crop))}
          onTrim={() => void trim([previewTile.id])}
        />
      )}
    </div>
  );
}
