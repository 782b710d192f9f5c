// Follow pieces used on reader profiles, the follow lists and Social: a reader's avatar, the follow
// button, the relation chip, the three follow counts and the follow-list dialog.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";

import { useFrame } from "../app/Frame";
import { useModalDialog } from "../app/pieces/dialogs";
import { countOf } from "../app/pieces/format";
import { toastError } from "../app/pieces/toasts";
import { avatarSource } from "./profileAvatars";
import { profileErrorMessage } from "./profileRecords";
import {
  loadFollowList,
  setFollow,
  type FollowAnswer,
  type FollowListAnswer,
  type FollowRow,
} from "./readers";
import {
  FOLLOW_LISTS,
  LIST_EMPTY,
  LIST_WORDS,
  followAnnouncement,
  followLabel,
  relationChip,
  type FollowCounts,
  type FollowList,
  type Relation,
} from "./socialRules";
import "./social.css";

/** Another reader's picture: their web image, their mascot, or the mascot their name gives. */
export function ReaderAvatar({ name, url, size = 32 }: { name: string; url?: string | null; size?: number }) {
  return (
    <img
      className="soc-avatar"
      src={avatarSource(url, name)}
      alt=""
      width={size}
      height={size}
      style={{ width: size, height: size }}
      referrerPolicy="no-referrer"
    />
  );
}

/** Says something to screen readers without showing it. */
export function useAnnouncer(): [string, (text: string) => void] {
  const [text, setText] = useState("");
  const say = useCallback((t: string) => {
    setText("");
    requestAnimationFrame(() => setText(t));
  }, []);
  return [text, say];
}

export function FollowButton({
  username,
  relation,
  onChange,
  compact = false,
}: {
  username: string;
  relation: Relation;
  onChange(answer: FollowAnswer): void;
  compact?: boolean;
}) {
  const frame = useFrame();
  const signedIn = frame.accountState.user !== null;
  const [busy, setBusy] = useState(false);
  const [said, say] = useAnnouncer();
  const label = followLabel(relation, signedIn);
  const press = () => {
    if (!signedIn) {
      frame.openSignIn();
      return;
    }
    if (busy) return;
    setBusy(true);
    setFollow(username, !relation.following).then(
      (answer) => {
        setBusy(false);
        say(followAnnouncement(answer.relation, username));
        onChange(answer);
      },
      (e: unknown) => {
        setBusy(false);
        toastError(profileErrorMessage(e));
      },
    );
  };
  return (
    <>
      <button
        type="button"
        className={
          "kav-btn soc-follow" +
          (relation.following && signedIn ? " on" : " accent-solid") +
          (compact ? " compact" : "") +
          (busy ? " busy" : "")
        }
        aria-disabled={busy || undefined}
        aria-label={compact ? `${label} ${username}` : undefined}
        onClick={press}
      >
        {label}
      </button>
      <span className="soc-sr" role="status">
        {said}
      </span>
    </>
  );
}

export function RelationChip({ relation }: { relation: Relation }) {
  const chip = relationChip(relation);
  if (!chip) return null;
  return <span className={"soc-chip" + (chip === "Friends" ? " friends" : "")}>{chip}</span>;
}

const COUNT_WORDS: Record<FollowList, [string, string]> = {
  followers: ["follower", "followers"],
  following: ["following", "following"],
  friends: ["friend", "friends"],
};

/** The three counts; each opens its list when the reader's lists are open. */
export function FollowCountsRow({
  counts,
  open,
  onOpen,
}: {
  counts: FollowCounts;
  open: boolean;
  onOpen(list: FollowList): void;
}) {
  return (
    <div className="soc-counts">
      {FOLLOW_LISTS.map((list) => {
        const [one, many] = COUNT_WORDS[list];
        const body = (
          <>
            <strong>{counts[list].toLocaleString("en")}</strong> {counts[list] === 1 ? one : many}
          </>
        );
        return open ? (
          <button key={list} type="button" className="soc-count" onClick={() => onOpen(list)}>
            {body}
          </button>
        ) : (
          <span key={list} className="soc-count closed" title="This reader keeps their lists to themselves">
            {body}
          </span>
        );
      })}
    </div>
  );
}

const LIST_TITLES: Record<FollowList, string> = {
  followers: "Followers",
  following: "Following",
  friends: "Friends",
};

type ListState =
  | { status: "loading" }
  | { status: "error"; error: string; key?: string }
  | { status: "ready"; answer: FollowListAnswer; key?: string };

/**
 * The follow lists of a reader (`username`), or the viewer's own (`own`), on one tab at a time.
 * `onCountsChanged` runs after a follow change made from a row.
 */
export function FollowListDialog({
  username,
  own,
  list: firstList,
  onClose,
  onCountsChanged,
}: {
  username: string;
  own: boolean;
  list: FollowList;
  onClose(): void;
  onCountsChanged(): void;
}) {
  const frame = useFrame();
  const { headingId, props } = useModalDialog();
  const [list, setList] = useState<FollowList>(firstList);
  const [loaded, setState] = useState<ListState>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  const key = `${list}:${attempt}`;
  // An answer belongs to the tab and attempt it was asked for; until it comes the list is loading.
  const state: ListState = loaded.status !== "loading" && loaded.key === key ? loaded : { status: "loading" };
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const viewer = frame.accountState.user;

  useEffect(() => {
    let wanted = true;
    loadFollowList(own ? null : username, list).then(
      (answer) => wanted && setState({ status: "ready", answer, key }),
      (e: unknown) => wanted && setState({ status: "error", error: profileErrorMessage(e), key }),
    );
    return () => {
      wanted = false;
    };
  }, [username, own, list, key]);

  const onTabKey = (e: KeyboardEvent) => {
    const i = FOLLOW_LISTS.indexOf(list);
    let next = -1;
    if (e.key === "ArrowRight" || e.key === "ArrowDown") next = (i + 1) % FOLLOW_LISTS.length;
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp")
      next = (i + FOLLOW_LISTS.length - 1) % FOLLOW_LISTS.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = FOLLOW_LISTS.length - 1;
    if (next < 0) return;
    e.preventDefault();
    setList(FOLLOW_LISTS[next]!);
    tabs.current[next]?.focus();
  };

  const updateRow = (row: FollowRow, relation: Relation) => {
    setState((s) =>
      s.status !== "ready"
        ? s
        : {
            ...s,
            answer: {
              ...s.answer,
              rows: s.answer.rows.map((r) =>
                r.username === row.username
                  ? {
                      ...r,
                      following: relation.following === true,
                      follows_you: relation.followed_by === true,
                      friend: relation.friends === true,
                    }
                  : r,
              ),
            },
          },
    );
    onCountsChanged();
  };

  const title = own ? `Your ${list}` : `${username}'s ${list}`;
  const [one, many] = LIST_WORDS[list];

  return createPortal(
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        {...props}
        className="kav-confirm soc-dialog soc-lists"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <div className="soc-dialog-head">
          <h2 id={headingId}>{title}</h2>
          <button type="button" className="kav-icon-btn" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="soc-tabs" role="tablist" aria-label="Follow lists">
          {FOLLOW_LISTS.map((l, i) => (
            <button
              key={l}
              ref={(el) => {
                tabs.current[i] = el;
              }}
              type="button"
              role="tab"
              aria-selected={l === list}
              tabIndex={l === list ? 0 : -1}
              className={"soc-tab" + (l === list ? " on" : "")}
              onClick={() => setList(l)}
              onKeyDown={onTabKey}
            >
              {LIST_TITLES[l]}
            </button>
          ))}
        </div>
        <div className="soc-list-body" role="tabpanel">
          {state.status === "loading" && <p className="soc-note">Loading…</p>}
          {state.status === "error" && (
            <div className="soc-error">
              <p>Couldn't load the list. {state.error}</p>
              <button type="button" className="kav-btn" onClick={() => setAttempt((n) => n + 1)}>
                Try again
              </button>
            </div>
          )}
          {state.status === "ready" && (
            <>
              <span className="soc-sr" role="status">
                {countOf(state.answer.total, one, many)}
              </span>
              {state.answer.rows.length === 0 ? (
                <p className="soc-note">{LIST_EMPTY[list]}</p>
              ) : (
                <ul className="soc-rows">
                  {state.answer.rows.map((row) => (
                    <li key={row.username} className="soc-row">
                      <ReaderAvatar name={row.username} url={row.image_url} size={34} />
                      <div className="soc-row-text">
                        {row.private || row.you ? (
                          <span className="soc-name">{row.username}</span>
                        ) : (
                          <button
                            type="button"
                            className="kav-link soc-name"
                            onClick={() => frame.openReaderProfile(row.username)}
                          >
                            {row.username}
                          </button>
                        )}
                        <span className="soc-sub">
                          {row.you
                            ? "you"
                            : list !== "friends" && row.friend
                              ? own
                                ? "your friend"
                                : `friends with ${username}`
                              : ""}
                          {row.private
                            ? `${row.you || (list !== "friends" && row.friend) ? " · " : ""}private profile`
                            : ""}
                        </span>
                      </div>
                      {viewer && !row.you && (
                        <FollowButton
                          compact
                          username={row.username}
                          relation={{
                            following: row.following,
                            followed_by: row.follows_you,
                            friends: row.friend,
                          }}
                          onChange={(a) => updateRow(row, a.relation)}
                        />
                      )}
                    </li>
                  ))}
                </ul>
              )}
              {state.answer.rows.length < state.answer.total && (
                <p className="soc-note">{`Showing the latest ${state.answer.rows.length} of ${state.answer.total}.`}</p>
              )}
            </>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
