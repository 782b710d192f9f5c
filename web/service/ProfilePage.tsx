// The Profile page: the own profile card as others see it, edit mode with its switches, colour,
// username and banner, the picture dialog, and the reader search with the rankings button.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";

import { loadContributions } from "../app/account/contrib";
import { useEscapeClose, useModalDialog } from "../app/pieces/dialogs";
import { useFrame } from "../app/Frame";
import { readingLog, recentlyRead } from "../app/model/progress";
import { Switch as SharedSwitch } from "../app/pieces/Switch";
import { PageHeader } from "../app/pieces/pieces";
import { FEATURED_MAX } from "./badges";
import { FollowCountsRow, FollowListDialog } from "./FollowPieces";
import { mascotPicture } from "./mascots";
import { ProfileCard, type CardEditing, type CardSection } from "./ProfileCard";
import { openReader, profileService, useProfile } from "./ProfileHost";
import { buildSnapshot, ownCard, readingStreak } from "./profileSnapshot";
import { IMAGE_TYPES } from "./profilePictures";
import { MASCOTS, mascotForName, mascotOfUrl, PROFILE_COLOURS } from "./profileAvatars";
import type { OwnProfile, ProfileSettings } from "./profileRecords";
import { ReaderSearch } from "./ReaderSearch";
import "./profile.css";

const ABOUT =
  "Your photo, what you're reading and the collections you choose to share with other Kavrel readers.";
const USERNAME_MAX = 32;

function subscribeMotion(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}
const reduceMotion = () => document.documentElement.classList.contains("reduce-motion");

function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribeMotion, reduceMotion);
}

function SearchTools({ onOpen, onRankings }: { onOpen(name: string): void; onRankings(): void }) {
  return (
    <div className="pf-tools">
      <ReaderSearch onOpen={onOpen} autoFocus={false} />
      <button type="button" className="kav-btn" onClick={onRankings}>
        Rankings
      </button>
    </div>
  );
}

export default function ProfilePage() {
  const frame = useFrame();
  const user = frame.accountState.user;
  const service = profileService();
  const { me, error, loading } = useProfile();
  const reduced = useReducedMotion();
  const [editing, setEditing] = useState(false);
  const [pictureOpen, setPictureOpen] = useState(false);
  const [approved, setApproved] = useState<number | null>(null);
  const tools = <SearchTools onOpen={(name) => openReader(frame, name)} onRankings={frame.goRankings} />;

  // A failure already there when the page opens is tried once more.
  useEffect(() => {
    if (service.error && !service.me) void service.reload();
  }, [service]);
  const userId = user?.id ?? null;
  useEffect(() => {
    if (userId === null) return;
    let live = true;
    loadContributions().then(
      (s) => live && setApproved(s.items.filter((c) => c.status === "approved").length),
      () => live && setApproved(null),
    );
    return () => {
      live = false;
    };
  }, [userId]);

  if (!user)
    return (
      <div className="pf-page">
        <PageHeader title="Profile" />
        <p className="pf-empty">{ABOUT}</p>
        {tools}
        <div className="pf-panel">
          <h2>Sign in to set up your profile</h2>
          <p className="pf-empty">
            Your profile lives on your Kavrel account, so it's the same on every device.
          </p>
          <div>
            <button type="button" className="kav-btn accent-solid" onClick={frame.openSignIn}>
              Sign in
            </button>
          </div>
        </div>
      </div>
    );

  if (!me)
    return (
      <div className="pf-page">
        <PageHeader title="Profile" />
        {error && !loading ? (
          <div className="pf-panel" role="alert">
            <p>{`Couldn't load your profile. ${error}`}</p>
            <div>
              <button type="button" className="kav-btn" onClick={() => void service.reload(true)}>
                Try again
              </button>
            </div>
          </div>
        ) : (
          <p className="pf-empty" role="status">
            Loading your profile…
          </p>
        )}
      </div>
    );

  return (
    <OwnProfileView
      me={me}
      editing={editing}
      setEditing={setEditing}
      reduced={reduced}
      approved={approved}
      tools={tools}
      error={error}
      onPicture={() => setPictureOpen(true)}
      pictureOpen={pictureOpen}
      closePicture={() => setPictureOpen(false)}
    />
  );
}

function OwnProfileView({
  me,
  editing,
  setEditing,
  reduced,
  approved,
  tools,
  error,
  onPicture,
  pictureOpen,
  closePicture,
}: {
  me: OwnProfile;
  editing: boolean;
  setEditing(on: boolean): void;
  reduced: boolean;
  approved: number | null;
  tools: ReactNode;
  error: string;
  onPicture(): void;
  pictureOpen: boolean;
  closePicture(): void;
}) {
  const frame = useFrame();
  const service = profileService();
  const s = me.settings;
  const doc = useSyncExternalStore(frame.collections.subscribe, frame.collections.snapshot);
  const catalog = frame.catalog.list;
  const [now] = useState(() => Date.now());
  const log = useMemo(() => readingLog(), []);
  const [followList, setFollowList] = useState<"followers" | "following" | "friends" | null>(null);
  const snapshot = useMemo(
    () =>
      buildSnapshot({
        progress: recentlyRead(),
        catalog,
        collections: doc,
        log,
        // Edit mode shows every collection, shared or not, each with its switch.
        shared: editing ? doc.collections.map((c) => c.id) : s.collections,
        now,
      }),
    [catalog, doc, log, editing, s.collections, now],
  );
  const card = useMemo(() => {
    const shown = editing
      ? {
          ...me,
          settings: {
            ...s,
            show_badges: true,
            show_reading: true,
            show_activity: true,
            show_stats: true,
            collections: doc.collections.map((c) => c.id),
          },
        }
      : me;
    return ownCard(shown, snapshot, log, now);
  }, [editing, me, s, doc, snapshot, log, now]);
  const progress = {
    chapters: snapshot.stats.chapters,
    completed: snapshot.stats.completed,
    streak: readingStreak(log, now),
    approved,
  };
  const set = (changes: Partial<ProfileSettings>) => service.updateSettings(changes);
  const sectionKey: Record<CardSection, keyof ProfileSettings> = {
    badges: "show_badges",
    reading: "show_reading",
    activity: "show_activity",
    stats: "show_stats",
  };
  const edit: CardEditing | undefined = editing
    ? {
        shown: {
          badges: s.show_badges,
          reading: s.show_reading,
          activity: s.show_activity,
          stats: s.show_stats,
        },
        onShow: (section, on) => set({ [sectionKey[section]]: on }),
        collections: doc.collections.map((c) => ({ id: c.id, name: c.name, count: c.ids.length })),
        sharedCollections: s.collections,
        onShareCollection: (id, on) =>
          set({
            collections: on
              ? [...s.collections.filter((x) => x !== id), id]
              : s.collections.filter((x) => x !== id),
          }),
        onOpenCollections: frame.goCollections,
        featured: s.badges,
        onFeatured: (ids) => set({ badges: ids === null ? null : ids.slice(0, FEATURED_MAX) }),
      }
    : undefined;

  const actions = (
    <>
      <span className={"pf-mark" + (s.public ? " public" : "")}>{s.public ? "Public" : "Private"}</span>
      {!editing && (
        <button type="button" className="kav-btn accent-solid" onClick={() => setEditing(true)}>
          Edit profile
        </button>
      )}
    </>
  );

  return (
    <div className="pf-page">
      <PageHeader title="Profile" />
      {tools}
      {error && (
        <p className="pf-error" role="alert">
          {error}
        </p>
      )}
      {!editing && !s.public && (
        <div className="pf-panel pf-private">
          <p>Your profile is private. Nobody else can see it.</p>
          <div>
            <button type="button" className="kav-btn" onClick={() => setEditing(true)}>
              Edit visibility
            </button>
          </div>
        </div>
      )}
      {editing && <EditPanel me={me} reduced={reduced} onDone={() => setEditing(false)} />}
      {(!me.username || editing) && <UsernameEditor me={me} />}
      <ProfileCard
        profile={card}
        own
        actions={actions}
        counts={<FollowCountsRow counts={me.follows} open onOpen={setFollowList} />}
        reducedMotion={reduced}
        animated={me.animated}
        catalog={catalog}
        onAvatarClick={onPicture}
        onFindSomething={frame.goDiscover}
        progress={progress}
        edit={edit}
        now={now}
      />
      {pictureOpen && <PictureDialog me={me} onClose={closePicture} />}
      {followList && (
        <FollowListDialog
          username={me.username}
          own
          list={followList}
          onClose={() => setFollowList(null)}
          onCountsChanged={() => void service.reload(true)}
        />
      )}
    </div>
  );
}

function Switch({
  label,
  note,
  on,
  disabled = false,
  onChange,
}: {
  label: string;
  note: string;
  on: boolean;
  disabled?: boolean;
  onChange(on: boolean): unknown;
}) {
  return (
    <label className="pf-switch">
      <SharedSwitch on={on} disabled={disabled} onChange={onChange} />
      <span>
        {label} <small>{note}</small>
      </span>
    </label>
  );
}

function EditPanel({ me, reduced, onDone }: { me: OwnProfile; reduced: boolean; onDone(): void }) {
  const service = profileService();
  const s = me.settings;
  const set = (changes: Partial<ProfileSettings>) => service.updateSettings(changes);
  const [custom, setCustom] = useState(
    s.color && !PROFILE_COLOURS.some((c) => c.hex === s.color) ? s.color : "#ec5b46",
  );
  const banner = useRef<HTMLInputElement>(null);
  const [bannerBusy, setBannerBusy] = useState(false);
  return (
    <section className="pf-panel" aria-label="Edit profile">
      <Switch
        label="Show my profile to other readers"
        note="Visible to other readers"
        on={s.public}
        onChange={(on) => set({ public: on })}
      />
      <Switch
        label="Let other readers open my followers, following and friends lists"
        note="Follow lists"
        on={s.show_follows}
        onChange={(on) => set({ show_follows: on })}
      />
      <Switch
        label="Show me online in Social"
        note="Show me online"
        on={s.public && s.show_online}
        disabled={!s.public}
        onChange={(on) => set({ show_online: on })}
      />
      <Switch
        label="Show me in the reading rankings"
        note="In rankings"
        on={s.public && s.rankings}
        disabled={!s.public}
        onChange={(on) => set({ rankings: on })}
      />
      <div className="pf-colours" role="group" aria-label="Profile colour">
        {PROFILE_COLOURS.map((c) => (
          <button
            key={c.hex}
            type="button"
            className="pf-colour"
            style={{ background: c.hex }}
            aria-label={c.name}
            title={c.name}
            aria-pressed={s.color === c.hex}
            onClick={() => set({ color: c.hex })}
          />
        ))}
        <input
          type="color"
          aria-label="Pick a colour"
          value={custom}
          onChange={(e) => {
            setCustom(e.target.value);
            set({ color: e.target.value });
          }}
        />
        <button
          type="button"
          className="kav-btn"
          aria-pressed={s.color === null}
          onClick={() => set({ color: null })}
        >
          Default
        </button>
      </div>
      <div className="pf-dialog-row">
        <button
          type="button"
          className="kav-btn"
          disabled={bannerBusy}
          onClick={() => banner.current?.click()}
        >
          {bannerBusy ? "Uploading…" : me.banner_url ? "Change banner" : "Add a banner"}
        </button>
        {me.banner_url && (
          <button type="button" className="kav-btn" onClick={() => void service.removeBanner()}>
            Remove banner
          </button>
        )}
        <input
          ref={banner}
          type="file"
          accept={IMAGE_TYPES}
          hidden
          aria-label="Banner file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (!file) return;
            setBannerBusy(true);
            void service.uploadBanner(file).finally(() => setBannerBusy(false));
          }}
        />
      </div>
      {reduced && me.animated && (
        <p className="pf-note">Your animated photo shows as a still here because reduce motion is on.</p>
      )}
      <div className="pf-dialog-row">
        <span className="pf-note">Changes save as you make them.</span>
        <button type="button" className="kav-btn accent-solid" onClick={onDone}>
          Done
        </button>
      </div>
    </section>
  );
}

function UsernameEditor({ me }: { me: OwnProfile }) {
  const service = profileService();
  const [open, setOpen] = useState(!me.username);
  const [value, setValue] = useState(me.username);
  const [saving, setSaving] = useState(false);
  const [refusal, setRefusal] = useState("");
  const help = me.username
    ? "Only your username and photo identify you. Your real name and email are never shown."
    : "Other readers find your profile by this name. 3–32 letters, numbers, dots, dashes or underscores.";
  if (!open && me.username)
    return (
      <div className="pf-username">
        <span>{`@${me.username}`}</span>
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            setValue(me.username);
            setRefusal("");
            setOpen(true);
          }}
        >
          Change username
        </button>
      </div>
    );
  const save = async () => {
    const name = value.trim();
    if (!name) return;
    setSaving(true);
    setRefusal("");
    try {
      await service.setUsername(name);
      setOpen(false);
    } catch (e) {
      setRefusal(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <form
      className="pf-panel"
      aria-label="Username"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="pf-username">
        <input
          className="kav-input"
          aria-label="Username"
          placeholder="Pick a username"
          maxLength={USERNAME_MAX}
          value={value}
          onChange={(e) => setValue(e.target.value.slice(0, USERNAME_MAX))}
          autoFocus={!me.username}
        />
        <button type="submit" className="kav-btn accent-solid" disabled={saving || !value.trim()}>
          {saving ? "Saving…" : "Save"}
        </button>
        {me.username && (
          <button type="button" className="kav-btn" onClick={() => setOpen(false)}>
            Cancel
          </button>
        )}
      </div>
      {refusal ? (
        <p className="pf-error" role="alert">
          {refusal}
        </p>
      ) : (
        <p className="pf-note">{help}</p>
      )}
    </form>
  );
}

function PictureDialog({ me, onClose }: { me: OwnProfile; onClose(): void }) {
  const service = profileService();
  const { headingId, props } = useModalDialog();
  const file = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const photoInUse = me.has_photo && !me.mascot_picked;
  const current = (me.image_url && mascotOfUrl(me.image_url)) || mascotForName(me.username);
  const mascotName = MASCOTS.find((m) => m.id === current)?.name ?? "Cat";
  useEscapeClose(onClose);
  const pick = (id: string | null) => void service.setMascot(id);
  return (
    <div className="kav-dim pf-dialog" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div {...props} className="kav-confirm kav-pop" data-state="open">
        <h2 className="kav-confirm-title" id={headingId}>
          Profile picture
        </h2>
        <p className="kav-confirm-body">
          {(photoInUse
            ? "Other readers see your photo."
            : `Other readers see the ${mascotName.toLowerCase()}.`) +
            " Animated GIFs work too." +
            (me.photo_hidden && !me.mascot_picked
              ? " The photo from the account you sign in with (like Google) isn't shown in Kavrel unless you upload it here."
              : "")}
        </p>
        <div className="pf-dialog-row">
          <button
            type="button"
            className="kav-btn accent-solid"
            disabled={busy}
            onClick={() => file.current?.click()}
          >
            {busy ? "Uploading…" : me.has_photo ? "Upload a new photo" : "Upload a photo"}
          </button>
          {me.has_photo && me.mascot_picked && (
            <button type="button" className="kav-btn" onClick={() => pick(null)}>
              Use my photo
            </button>
          )}
          {photoInUse && (
            <button type="button" className="kav-btn" onClick={() => void service.removeAvatar()}>
              Remove photo
            </button>
          )}
          <input
            ref={file}
            type="file"
            accept={IMAGE_TYPES}
            hidden
            aria-label="Photo file"
            onChange={(e) => {
              const f = e.target.files?.[0];
              e.target.value = "";
              if (!f) return;
              setBusy(true);
              void service.uploadAvatar(f).finally(() => setBusy(false));
            }}
          />
        </div>
        <div className="pf-dialog-row">
          <strong>Or pick a mascot</strong>
          <button
            type="button"
            className="kav-link"
            onClick={() => {
              const others = MASCOTS.filter((m) => m.id !== current);
              pick(others[Math.floor(Math.random() * others.length)]!.id);
            }}
          >
            Surprise me
          </button>
        </div>
        <div className="pf-mascots">
          {MASCOTS.map((m) => (
            <button
              key={m.id}
              type="button"
              className="pf-mascot"
              aria-label={m.name}
              title={m.name}
              aria-pressed={!photoInUse && current === m.id}
              onClick={() => pick(m.id)}
            >
              <img src={mascotPicture(m.id)} alt="" />
            </button>
          ))}
        </div>
        <div className="kav-confirm-buttons">
          <button type="button" className="kav-btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
