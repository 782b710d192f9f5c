// Another reader's profile, as the frame's pop-up dialog (one at a time) and as the body of the
// reader page: loading, not found, locked, and the card with the follow button and counts.
import { useEffect, useState, type ReactNode } from "react";

import { useFrame } from "../app/Frame";
import { useModalDialog } from "../app/pieces/dialogs";
import { FollowButton, FollowCountsRow, FollowListDialog, ReaderAvatar, RelationChip } from "./FollowPieces";
import { profileErrorMessage } from "./profileRecords";
import { ReaderCard } from "./ReaderCard";
import { viewerName } from "./RankingsDialog";
import { loadReaderProfile, NotFoundError, type FollowAnswer, type ReaderProfile } from "./readers";
import { isFriend, sameName, type FollowList } from "./socialRules";
import "./social.css";

type Loaded =
  | { status: "loading"; username: string }
  | { status: "notfound"; username: string; message: string; unknown: boolean }
  | { status: "error"; username: string; error: string }
  | { status: "ready"; username: string; profile: ReaderProfile };

/** Loads a reader's profile, again when the sign-in changes; a reload keeps the shown profile. */
function useReaderProfile(username: string) {
  const frame = useFrame();
  const userId = frame.accountState.user?.id ?? null;
  const [loaded, setLoaded] = useState<Loaded>({ status: "loading", username });
  const [attempt, setAttempt] = useState(0);
  if (loaded.username !== username) setLoaded({ status: "loading", username });
  useEffect(() => {
    let wanted = true;
    loadReaderProfile(username).then(
      (profile) => wanted && setLoaded({ status: "ready", username, profile }),
      (e: unknown) => {
        if (!wanted) return;
        if (e instanceof NotFoundError)
          setLoaded({ status: "notfound", username, message: e.message, unknown: e.unknown });
        else setLoaded({ status: "error", username, error: profileErrorMessage(e) });
      },
    );
    return () => {
      wanted = false;
    };
  }, [username, userId, attempt]);
  return { loaded, setLoaded, reload: () => setAttempt((n) => n + 1) };
}

export function ReaderProfileBody({ username, actions }: { username: string; actions?: ReactNode }) {
  const frame = useFrame();
  const { loaded, setLoaded, reload } = useReaderProfile(username);
  const [lists, setLists] = useState<FollowList | null>(null);
  const signedIn = frame.accountState.user !== null;
  const viewer = viewerName(frame);

  if (loaded.status === "loading")
    return <p className="soc-note soc-pad">{`Loading ${username}'s profile…`}</p>;
  if (loaded.status === "error")
    return <p className="soc-error soc-pad">{`Couldn't load it: ${loaded.error}`}</p>;

  const onFollow = (profile: ReaderProfile) => (answer: FollowAnswer) => {
    const becameFriend = profile.locked && isFriend(answer.relation);
    const stoppedFriend = !profile.locked && isFriend(profile.relation) && !isFriend(answer.relation);
    if (becameFriend || stoppedFriend) {
      reload();
      return;
    }
    setLoaded({
      status: "ready",
      username,
      profile: {
        ...profile,
        relation: answer.relation,
        ...(profile.follows && answer.counts ? { follows: answer.counts } : {}),
      },
    });
  };

  if (loaded.status === "notfound")
    return (
      <div className="soc-closed">
        <ReaderAvatar name={username} size={64} />
        <h3 className="soc-closed-name">{username}</h3>
        {loaded.unknown ? (
          <>
            <p>
              <strong>{`There's no reader called ${username}.`}</strong>
            </p>
            <p className="soc-note">Check the spelling, or find them with the reader search.</p>
          </>
        ) : (
          <>
            <p>
              <strong>{loaded.message}</strong>
            </p>
            <p>This reader keeps their profile private.</p>
            {!signedIn && (
              <>
                <p className="soc-note">
                  Readers who follow each other can see each other's private profiles.
                </p>
                <FollowButton username={username} relation={{}} onChange={() => {}} />
              </>
            )}
          </>
        )}
      </div>
    );

  const profile = loaded.profile;
  const own = viewer !== null && sameName(profile.username, viewer);
  if (profile.locked)
    return (
      <div className="soc-closed">
        <ReaderAvatar name={profile.username} size={64} />
        <h3 className="soc-closed-name">{profile.username}</h3>
        <p>
          {profile.relation.following
            ? `This profile is private. You'll see it once ${profile.username} follows you back.`
            : "This profile is private. Readers who follow each other can see it."}
        </p>
        <div className="soc-actions">
          <RelationChip relation={profile.relation} />
          <FollowButton
            username={profile.username}
            relation={profile.relation}
            onChange={onFollow(profile)}
          />
        </div>
      </div>
    );

  const counts = profile.follows ? (
    <FollowCountsRow counts={profile.follows} open={profile.follows_open !== false} onOpen={setLists} />
  ) : null;
  const cardActions = own ? (
    actions
  ) : (
    <>
      <RelationChip relation={profile.relation} />
      <FollowButton username={profile.username} relation={profile.relation} onChange={onFollow(profile)} />
      {actions}
    </>
  );
  return (
    <>
      <ReaderCard profile={profile} actions={cardActions} counts={counts} />
      {lists && (
        <FollowListDialog
          username={profile.username}
          own={own}
          list={lists}
          onClose={() => setLists(null)}
          onCountsChanged={reload}
        />
      )}
    </>
  );
}

/** The frame's profile pop-up; Escape, a click outside or the close button close it. */
export function ReaderProfileDialog() {
  const frame = useFrame();
  const username = frame.readerProfile;
  if (!username) return null;
  return <ProfileDialog key={username} username={username} />;
}

function ProfileDialog({ username }: { username: string }) {
  const frame = useFrame();
  const { headingId, props } = useModalDialog();
  const close = frame.closeReaderProfile;
  const viewer = viewerName(frame);
  const openFull = () => {
    if (viewer && sameName(username, viewer)) {
      close();
      frame.goProfile();
    } else frame.openReaderPage(username);
  };
  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div
        {...props}
        className="kav-confirm soc-dialog soc-profile-dialog"
        onKeyDown={(e) => {
          // An inner dialog (the follow lists) closes first.
          if (e.key === "Escape" && !e.defaultPrevented) {
            e.preventDefault();
            close();
          }
        }}
      >
        <div className="soc-dialog-head">
          <h2 id={headingId}>Reader profile</h2>
          <button type="button" className="kav-btn" onClick={openFull}>
            Open full profile
          </button>
          <button type="button" className="kav-icon-btn" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        <ReaderProfileBody username={username} />
      </div>
    </div>
  );
}
