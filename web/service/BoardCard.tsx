// A ranking board on the Social page.
import { useFrame } from "../app/Frame";
import { ReaderAvatar } from "./FollowPieces";
import { viewerName } from "./RankingsDialog";
import { type BoardAnswer } from "./readers";
import {
  boardById,
  boardValue,
  passText,
  periodLabel,
  sameName,
  viewerPlace,
  type BoardId,
  type Period,
} from "./socialRules";
import { BOARD_ROWS, type Slot, fetchBoards } from "./socialData";

export function BoardCard({
  id,
  period,
  slot,
}: {
  id: BoardId;
  period: Period;
  slot: Slot<BoardAnswer> | undefined;
}) {
  const frame = useFrame();
  const board = boardById(id);
  const viewer = viewerName(frame);
  const signedIn = frame.accountState.user !== null;
  const answer = slot?.data ?? null;
  const rows = answer?.rows.slice(0, BOARD_ROWS) ?? [];
  const place = answer ? viewerPlace(answer.rows, answer.me, viewer) : null;
  const mine = viewer ? rows.some((r) => sameName(r.name, viewer)) : false;
  return (
    <div className="soc-board-card">
      <header className="soc-board-card-head">
        <div>
          <h3>{board.name}</h3>
          <span className="soc-sub">{periodLabel(period)}</span>
        </div>
        <button
          type="button"
          className="kav-link"
          onClick={() => frame.openRankings(id)}
          aria-label={`See all: ${board.name}`}
        >
          See all
        </button>
      </header>
      {!answer && slot?.error ? (
        <div className="soc-error">
          <p>Couldn't load it.</p>
          <button type="button" className="kav-btn" onClick={() => void fetchBoards()}>
            Try again
          </button>
        </div>
      ) : !answer ? (
        <p className="soc-note">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="soc-note">Nobody's here yet. Read a little and you could be first.</p>
      ) : (
        <ol className="soc-board-rows">
          {rows.map((r) => (
            <li
              key={r.rank + r.name}
              className={"soc-board-row" + (viewer && sameName(r.name, viewer) ? " me" : "")}
            >
              <span className={"soc-rank" + (r.rank <= 3 ? ` medal m${r.rank}` : "")}>{r.rank}</span>
              <ReaderAvatar name={r.name} url={r.image_url} size={22} />
              <button
                type="button"
                className="kav-link soc-name"
                onClick={() => frame.openReaderProfile(r.name)}
              >
                {r.name}
              </button>
              {viewer && sameName(r.name, viewer) && <span className="soc-you">you</span>}
              <span className="soc-rank-value">{boardValue(board, r.value)}</span>
            </li>
          ))}
        </ol>
      )}
      {answer && !mine && place && (
        <div className="soc-board-me">
          <span className="soc-rank">{place.rank}</span>
          <span>{viewer ?? "You"}</span>
          <span className="soc-you">you</span>
          <span className="soc-rank-value">{boardValue(board, place.value)}</span>
          {passText(place, answer.rows) && place.rank > 1 && (
            <span className="soc-pass">{passText(place, answer.rows)}</span>
          )}
        </div>
      )}
      {answer &&
        !place &&
        rows.length > 0 &&
        (signedIn ? (
          <p className="soc-note">You're not on this board yet.</p>
        ) : (
          <p className="soc-note">
            <button type="button" className="kav-link" onClick={frame.openSignIn}>
              Sign in
            </button>
            {" to see your place."}
          </p>
        ))}
    </div>
  );
}
