// Up next: the room's queue and suggestions.
import { useState } from "react";
import type { QueueItem } from "../../app/together/roomRecords";
import { titleKey } from "../../app/catalog/match";
import type { Derived, PanelContext } from "./panelContext";
import { ItemCover } from "./PanelPieces";

const sameItem = (a: { series: string; volume?: number; chapter?: number }, b: typeof a) =>
  titleKey(a.series) === titleKey(b.series) && a.volume === b.volume && a.chapter === b.chapter;

export function UpNext({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const [search, setSearch] = useState("");
  const [more, setMore] = useState(false);
  const me = s.room?.you ?? "";
  const series = ctx.seriesTitle;
  const mineWaiting = s.suggestions.filter((x) => x.by === me).length;
  const canSuggest = d.isHost || mineWaiting < 3;
  const lined = [...s.queue, ...s.suggestions];
  const at = ctx.position?.chapter ?? -1;
  const chips: Omit<QueueItem, "id">[] =
    ctx.volumes.length > 0
      ? ctx.volumes
          .filter((v) => v.startIndex > at || v.startIndex < 0)
          .map((v) => ({ series, volume: v.n, label: `Vol. ${v.n}` }))
      : ctx.chapters.filter((c) => c.index > at).map((c) => ({ series, chapter: c.index, label: c.label }));
  const free = chips.filter((c) => !lined.some((l) => sameItem(l, c)));
  const add = (i: Omit<QueueItem, "id">) => (d.isHost ? client.queueAdd(i) : client.suggest(i));
  const others = ctx.libraryTitles.filter((t) => titleKey(t) !== titleKey(series));
  const q = search.trim().toLowerCase();
  const found = q ? others.filter((t) => t.toLowerCase().includes(q)).slice(0, 6) : others.slice(0, 4);
  const sorted = [...s.suggestions].sort((a, b) => b.votes.length - a.votes.length);
  const titleOf = (i: QueueItem) => (titleKey(i.series) === titleKey(series) ? i.label : i.series);
  return (
    <div className="rt-next">
      {s.queue.length === 0 && (
        <p className="rt-note">
          {d.isHost
            ? "Line up what the room reads after this one. Start opens it for everyone at once."
            : "Nothing lined up yet. Suggest what the room reads next; the host picks."}
        </p>
      )}
      <ol className="rt-queue">
        {s.queue.map((i, n) => {
          const other = titleKey(i.series) !== titleKey(series);
          const title = titleOf(i);
          return (
            <li key={i.id} className="rt-item">
              <ItemCover src={ctx.coverOf(i.series)} />
              <span className="rt-pill">{n === 0 ? "Next" : n + 1}</span>
              {other && <span className="rt-note">Other series</span>}
              <span className="rt-item-text">
                <span>{title}</span>
                <small>
                  {other ? (i.label && i.label !== i.series ? i.label : "Whole series") : i.series}
                </small>
              </span>
              {d.isHost && (
                <span className="rt-row">
                  <button
                    type="button"
                    className="rt-icon"
                    aria-label="Move up"
                    disabled={n === 0}
                    onClick={() => client.queueMove(i.id, -1)}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    className="rt-icon"
                    aria-label="Move down"
                    disabled={n === s.queue.length - 1}
                    onClick={() => client.queueMove(i.id, 1)}
                  >
                    ↓
                  </button>
                  <button
                    type="button"
                    className="rt-icon"
                    aria-label={`Remove ${title} from Up next`}
                    onClick={() => client.queueRemove(i.id)}
                  >
                    ✕
                  </button>
                  <button
                    type="button"
                    className="kav-btn"
                    title="Open it now — the room follows"
                    onClick={() => client.startItem(i)}
                  >
                    {n === 0 ? "Start now" : "Start"}
                  </button>
                </span>
              )}
            </li>
          );
        })}
      </ol>
      {sorted.length > 0 && (
        <>
          <h4 className="rt-h">Suggested{d.isHost ? " · add one to Up next" : ""}</h4>
          <ul className="rt-queue">
            {sorted.map((x) => {
              const voted = x.votes.includes(me);
              const other = titleKey(x.series) !== titleKey(series);
              return (
                <li key={x.id} className="rt-item">
                  <ItemCover src={ctx.coverOf(x.series)} />
                  <span className="rt-item-text">
                    <span>{titleOf(x)}</span>
                    <small>
                      {x.by === me ? "You" : x.name} suggested
                      {other && x.label !== x.series ? ` · ${x.label}` : ""}
                    </small>
                  </span>
                  <button
                    type="button"
                    className={"kav-btn" + (voted ? " accent-solid" : "")}
                    title={voted ? "Take back your vote" : "I'd read this"}
                    onClick={() => client.voteSuggestion(x.id, !voted)}
                  >
                    ▲ {x.votes.length}
                  </button>
                  {d.isHost && (
                    <button
                      type="button"
                      className="kav-btn"
                      title="Add it to Up next"
                      onClick={() => client.acceptSuggestion(x.id)}
                    >
                      Add
                    </button>
                  )}
                  {(d.isHost || x.by === me) && (
                    <button
                      type="button"
                      className="rt-icon"
                      aria-label={d.isHost ? "Dismiss" : "Withdraw it"}
                      title={d.isHost ? "Dismiss" : "Withdraw it"}
                      onClick={() => client.dropSuggestion(x.id)}
                    >
                      ✕
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {!canSuggest ? (
        <p className="rt-note">
          You have {mineWaiting} suggestions waiting. Withdraw one to suggest something else.
        </p>
      ) : (
        <>
          {free.length > 0 && (
            <>
              <h4 className="rt-h">
                {d.isHost ? "Next" : "Suggest next"} in {series || "this series"}
              </h4>
              <div className="rt-chips">
                {free.slice(0, 6).map((c) => (
                  <button
                    key={c.label}
                    type="button"
                    className="kav-btn"
                    aria-label={`${d.isHost ? "Add" : "Suggest"} ${c.label}`}
                    onClick={() => add(c)}
                  >
                    {c.label}
                  </button>
                ))}
                {free.length > 6 && (
                  <button type="button" className="kav-btn" onClick={() => setMore(!more)}>
                    +{free.length - 6} more…
                  </button>
                )}
              </div>
              {more && (
                <ul className="rt-more">
                  {free.slice(6).map((c) => (
                    <li key={c.label}>
                      <button type="button" className="rt-link" onClick={() => add(c)}>
                        {c.label}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </>
          )}
          <h4 className="rt-h">{d.isHost ? "Another series" : "Suggest another series"}</h4>
          <input
            className="kav-input"
            type="search"
            aria-label="Search your library"
            placeholder="Search your library"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {q && found.length === 0 ? (
            <p className="rt-note">Nothing called “{search.trim()}” in your library.</p>
          ) : (
            <ul className="rt-more">
              {found.map((t) => {
                const taken = lined.some((l) => titleKey(l.series) === titleKey(t));
                return (
                  <li key={t}>
                    <button
                      type="button"
                      className="rt-link"
                      disabled={taken}
                      title={taken ? `${t} is already in Up next or suggested` : undefined}
                      onClick={() => add({ series: t, label: t })}
                    >
                      {t}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
      {d.isHost && s.queue.length > 0 && (
        <p className="rt-note">
          Start opens it for you; everyone else's reader opens it from their own library.
        </p>
      )}
    </div>
  );
}
