// The rankings dialog: eight boards by group, the period switch where a board has both, the podium,
// the list from 4th and the viewer's place.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { useFrame } from "../app/Frame";
import { useModalDialog } from "../app/pieces/dialogs";
import { ReaderAvatar } from "./FollowPieces";
import { loadBoard, type BoardAnswer } from "./readers";
import {
  BOARDS,
  barShare,
  boardById,
  boardPeriod,
  boardValue,
  passText,
  periodLabel,
  podiumOrder,
  sameName,
  viewerPlace,
  type Board,
  type Period,
  type RankRow,
} from "./socialRules";
import "./social.css";

type BoardState =
  | { status: "loading" }
  | { status: "error"; key: string }
  | { status: "ready"; answer: BoardAnswer; key: string };

const MEDALS = ["gold", "silver", "bronze"];
const PODIUM_HEIGHTS: Record<number, number> = { 1: 78, 2: 56, 3: 40 };
const GROUPS = ["Reading", "Catalog", "Badges"] as const;

export function viewerName(frame: ReturnType<typeof useFrame>): string | null {
  const u = frame.accountState.user;
  if (!u) return null;
  return typeof u.username === "string" && u.username ? u.username : u.name || null;
}

/** Names open the profile on reading boards, and on contribution boards only with a profile. */
const opensProfile = (board: Board, row: RankRow) => !board.contrib || row.has_profile === true;

export function RankingsDialog() {
  const frame = useFrame();
  const { headingId, props } = useModalDialog();
  const [board, setBoard] = useState<Board>(() => boardById(frame.rankingsBoard));
  const [period, setPeriod] = useState<Period>("month");
  const [loaded, setState] = useState<BoardState>({ status: "loading" });
  const boardButtons = useRef<(HTMLButtonElement | null)[]>([]);
  const viewer = viewerName(frame);
  const userId = frame.accountState.user?.id ?? null;
  const asked = boardPeriod(board, period);
  const key = `${board.id}:${asked}:${userId ?? ""}`;
  // An answer shows only for the board and period it was asked for.
  const state: BoardState =
    loaded.status !== "loading" && loaded.key === key ? loaded : { status: "loading" };

  useEffect(() => {
    let wanted = true;
    loadBoard(board, asked).then(
      (answer) => wanted && setState({ status: "ready", answer, key }),
      () => wanted && setState({ status: "error", key }),
    );
    return () => {
      wanted = false;
    };
  }, [board, asked, key]);

  const close = frame.closeRankings;
  const open = (name: string) => frame.openReaderProfile(name);

  const onBoardKey = (e: KeyboardEvent) => {
    const i = BOARDS.indexOf(board);
    let next = -1;
    if (e.key === "ArrowDown" || e.key === "ArrowRight") next = Math.min(BOARDS.length - 1, i + 1);
    else if (e.key === "ArrowUp" || e.key === "ArrowLeft") next = Math.max(0, i - 1);
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = BOARDS.length - 1;
    if (next < 0) return;
    e.preventDefault();
    setBoard(BOARDS[next]!);
    boardButtons.current[next]?.focus();
  };

  const rows = state.status === "ready" ? state.answer.rows : [];
  const top = rows[0]?.value ?? 0;
  const place = state.status === "ready" ? viewerPlace(rows, state.answer.me, viewer) : null;
  const name = (row: RankRow) =>
    opensProfile(board, row) ? (
      <button type="button" className="kav-link soc-name" onClick={() => open(row.name)}>
        {row.name}
      </button>
    ) : (
      <span className="soc-name">{row.name}</span>
    );
  const you = (row: RankRow) =>
    viewer && sameName(row.name, viewer) ? <span className="soc-you">you</span> : null;

  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        {...props}
        className="kav-confirm soc-dialog soc-rankings"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            close();
          }
        }}
      >
        <div className="soc-dialog-head">
          <h2 id={headingId}>Rankings</h2>
          <button type="button" className="kav-icon-btn" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        <div className="soc-rank-body">
          <nav className="soc-boards" aria-label="Boards">
            {GROUPS.map((g) => (
              <div key={g} className="soc-board-group">
                <div className="soc-group-name">{g}</div>
                {BOARDS.filter((b) => b.group === g).map((b) => {
                  const i = BOARDS.indexOf(b);
                  return (
                    <button
                      key={b.id}
                      ref={(el) => {
                        boardButtons.current[i] = el;
                      }}
                      type="button"
                      className={"soc-board" + (b === board ? " on" : "")}
                      aria-current={b === board ? "true" : undefined}
                      tabIndex={b === board ? 0 : -1}
                      onClick={() => setBoard(b)}
                      onKeyDown={onBoardKey}
                    >
                      <span aria-hidden="true">{b.icon}</span> {b.name}
                    </button>
                  );
                })}
              </div>
            ))}
            <p className="soc-note small">
              Readers with a public profile. Leave the reading and badge boards with "In rankings" in Edit
              profile.
            </p>
          </nav>
          <section className="soc-board-view" aria-label={board.name}>
            <header className="soc-board-head">
              <div>
                <h3>{board.name}</h3>
                <div className="soc-sub">{`${periodLabel(asked)} · top 50`}</div>
              </div>
              {board.monthly && (
                <div className="soc-period" role="group" aria-label="Period">
                  {(["month", "all"] as const).map((p) => (
                    <button
                      key={p}
                      type="button"
                      className={"soc-seg" + (p === period ? " on" : "")}
                      aria-pressed={p === period}
                      onClick={() => setPeriod(p)}
                    >
                      {periodLabel(p)}
                    </button>
                  ))}
                </div>
              )}
            </header>
            {state.status === "loading" && <p className="soc-note">Loading…</p>}
            {state.status === "error" && (
              <p className="soc-error">Couldn't load this ranking. Try again in a moment.</p>
            )}
            {state.status === "ready" && rows.length === 0 && (
              <div className="soc-empty">
                <strong>No one here yet</strong>
                <p>{board.empty}</p>
              </div>
            )}
            {state.status === "ready" && rows.length > 0 && (
              <>
                <ol className="soc-podium" aria-label="Top three">
                  {podiumOrder(rows.slice(0, 3)).map((row) => {
                    const r = Math.min(3, Math.max(1, row.rank)) as 1 | 2 | 3;
                    return (
                      <li key={row.rank + row.name} className={"soc-step " + MEDALS[r - 1]}>
                        <ReaderAvatar name={row.name} url={row.image_url} size={r === 1 ? 56 : 44} />
                        <div className="soc-step-name">
                          {name(row)} {you(row)}
                        </div>
                        <div className="soc-step-value">{boardValue(board, row.value)}</div>
                        <div className="soc-step-block" style={{ height: PODIUM_HEIGHTS[r] }}>
                          <span className="soc-medal" aria-label={`#${row.rank}`}>
                            {row.rank}
                          </span>
                        </div>
                      </li>
                    );
                  })}
                </ol>
                {rows.length > 3 && (
                  <>
                    <div className="soc-group-name">from 4th</div>
                    <ol className="soc-rank-list">
                      {rows.slice(3).map((row) => (
                        <li key={row.rank + row.name} className={"soc-rank-row" + (you(row) ? " me" : "")}>
                          <span className="soc-rank">{row.rank}</span>
                          <ReaderAvatar name={row.name} url={row.image_url} size={26} />
                          <span className="soc-rank-name">
                            {name(row)} {you(row)}
                          </span>
                          <span className="soc-bar" aria-hidden="true">
                            <span style={{ width: `${barShare(row.value, top)}%` }} />
                          </span>
                          <span className="soc-rank-value">{boardValue(board, row.value)}</span>
                        </li>
                      ))}
                    </ol>
                  </>
                )}
              </>
            )}
            {state.status === "ready" && place && (
              <footer className="soc-place">
                <span>Your place</span>
                <strong>#{place.rank}</strong>
                <span>{boardValue(board, place.value)}</span>
                <span className="soc-pass">{passText(place, rows)}</span>
              </footer>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}
