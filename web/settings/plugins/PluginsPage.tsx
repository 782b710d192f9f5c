// The Plug-ins page: the optional features as cards, each with its state, release notes and the
// switch the frame holds; the Suwayomi card with its dialog; and an invitation to suggest more.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";

import { onAppEvent } from "../../app/bridge/appEvents";
import { quillbrookOn, setQuillbrookOn } from "../../app/account/quillbrook";
import { NewPill } from "../../app/features/NewPill";
import { pluginVersion, subscribePluginNotes } from "../../app/features/notes";
import type { SwitchId } from "../../app/features/switches";
import { useFrame } from "../../app/Frame";
import { PageHeader } from "../../app/pieces/pieces";
import { offerUpdate, pendingUpdate, subscribeUpdates } from "../../app/update/updates";
import { push } from "../../app/pieces/toasts";
import type { Feature } from "./cards";
import { PluginCard, type CardState } from "./PluginCard";
import { SuwayomiCard } from "./SuwayomiCard";
import { useTrackingCard } from "../trackers/TrackingCard";
import { musicCardParts } from "./MusicCard";
import "./plugins.css";

const ready = (...texts: string[]): Feature[] => texts.map((text) => ({ text }));
const soon = (...texts: string[]): Feature[] => texts.map((text) => ({ text, soon: true }));
const UNSUPPORTED = "Available on macOS and Windows for now.";

function Glyph({ d }: { d: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width="22"
      height="22"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={d} />
    </svg>
  );
}

const ICONS = {
  quillbrook: "M6 3h12v18l-6-4-6 4z",
  narrator: "M4 9v6h4l5 4V5L8 9zM16 8a5 5 0 0 1 0 8M18.5 5.5a8.5 8.5 0 0 1 0 13",
  translate: "M3 5h10M8 3v2M5 5c1 4 4 7 8 8M11 5c-1 4-4 7-8 8M13 21l4-9 4 9M14.5 18h5",
  learn: "M3 6l9-3 9 3-9 3zM7 8v5c0 2 10 2 10 0V8M21 6v6",
  readtogether:
    "M8 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM16 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM2 20c0-3 3-5 6-5s6 2 6 5M12 20c0-3 3-5 6-5 2 0 4 1 4 3",
  music: "M9 18V5l12-2v13M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM21 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z",
  tracking: "M4 19V9M10 19V5M16 19v-7M22 19H2",
  suggest: "M12 5v14M5 12h14",
};

export default function PluginsPage() {
  const frame = useFrame();
  const { pluginSwitches: on, pluginSupport: support, setPluginSwitch } = frame;
  const update = useSyncExternalStore(subscribeUpdates, pendingUpdate, pendingUpdate);
  // A dismissed note bar tells the other cards (and the rail) through the notes' subscribers.
  const [, setNotesRound] = useState(0);
  useEffect(() => subscribePluginNotes(() => setNotesRound((n) => n + 1)), []);
  const [quillbrook, setQuillbrook] = useState(quillbrookOn);
  useEffect(() => onAppEvent("kavrel:quillbrook", () => setQuillbrook(quillbrookOn())), []);
  const installUpdate = useCallback(() => {
    const u = pendingUpdate();
    if (u) void offerUpdate(u).then((message) => push(message));
  }, []);
  const { suwayomiRequestHandled } = frame;
  const promptHandled = useCallback(() => suwayomiRequestHandled("install"), [suwayomiRequestHandled]);
  const focusHandled = useCallback(() => suwayomiRequestHandled("focusSources"), [suwayomiRequestHandled]);

  const toggle = (id: SwitchId) => (
    <button type="button" className="kav-btn" onClick={() => setPluginSwitch(id, !on[id])}>
      {on[id] ? "Turn off" : "Turn on"}
    </button>
  );
  const notes = { update, onInstallUpdate: installUpdate };
  const tracking = useTrackingCard();
  // Narrator, Translate and Learn: the reader's button, or the platform's limit.
  const readerAid = (id: "narrator" | "translate" | "learn", onNote: string, offNote: string) => {
    const state: CardState = support[id] && on[id] ? "on" : "off";
    if (!support[id]) return { state, note: UNSUPPORTED, actions: undefined };
    return { state, note: on[id] ? onNote : offNote, actions: toggle(id) };
  };
  const narrator = readerAid(
    "narrator",
    "Press Narrate in the reader's top bar, or N.",
    "The reader's Narrate button is hidden.",
  );
  const translate = readerAid(
    "translate",
    "Press Translate in the reader's top bar, or T.",
    "The reader's Translate button is hidden.",
  );
  const learn = readerAid(
    "learn",
    "Press Learn in the reader's top bar, or L.",
    "The reader's Learn button is hidden.",
  );
  const following = frame.catalog.followed.size;
  const musicState: CardState = support.music && on.music ? "on" : "off";
  const suggest = () => frame.openRequests({ tab: "requests", type: "feature" });

  return (
    <div className="plg-page">
      <PageHeader
        title="Plugins"
        subtitle="External apps and add-ons that plug into Kavrel. Everything here works without an account; signing in only adds synchronisation across your devices."
      />
      <div className="plg-grid">
        <SuwayomiCard
          oneClick={support.oneClick}
          promptInstall={frame.suwayomiRequest.install}
          focusSources={frame.suwayomiRequest.focusSources}
          onPromptHandled={promptHandled}
          onFocusHandled={focusHandled}
        />
        <PluginCard
          id="quillbrook"
          icon={<Glyph d={ICONS.quillbrook} />}
          name="Quillbrook"
          description="Kavrel's built-in release tracker. Follow ongoing series in Discover and get a heads-up the moment new chapters or a new volume organization drop — no external app to install. It runs quietly in the background; sign in to sync your follows across devices."
          state={quillbrook ? "on" : "off"}
          tagline={
            quillbrook && following > 0 ? `Release tracker · following ${following}` : "Release tracker"
          }
          features={[
            ...ready(
              "New-chapter and new-volume alerts for series you follow",
              "Auto-follows every series already in your library",
            ),
            ...soon("Pipe alerts to your own Telegram or Discord chat"),
          ]}
          note={
            quillbrook
              ? "Watching your followed series for new chapters."
              : "Following and new-chapter alerts are paused."
          }
          actions={
            <button type="button" className="kav-btn" onClick={() => setQuillbrookOn(!quillbrook)}>
              {quillbrook ? "Turn off" : "Turn on"}
            </button>
          }
        />
        <PluginCard
          id="narrator"
          icon={<Glyph d={ICONS.narrator} />}
          name="Narrator"
          description="Reads the speech bubbles of a page aloud in reading order with your system's voices, highlighting each bubble and turning the page when it is done."
          tagline="Reads your manga aloud"
          version={pluginVersion("narrator")}
          features={[
            ...ready(
              "Reads every bubble in page order, then turns the page",
              "Highlights the bubble being read; pick the voice and speed",
              "Single, double and book mode — resumes where you stopped",
            ),
            ...soon("Linux support"),
          ]}
          notesOf="narrator"
          {...notes}
          {...narrator}
        />
        <PluginCard
          id="translate"
          icon={<Glyph d={ICONS.translate} />}
          name="Translate"
          description="Translates the speech bubbles of the page you read and letters the translation inside each bubble."
          tagline="Read your manga in your language"
          version={pluginVersion("translate")}
          features={[
            ...ready(
              "Translated text inside every speech bubble",
              "Pick from 20+ languages in the reader",
              "Single, double and book mode — T flips back to the original",
            ),
            ...soon("Japanese and other source languages (raws)"),
          ]}
          notesOf="translate"
          {...notes}
          {...translate}
        />
        <PluginCard
          id="learn"
          icon={<Glyph d={ICONS.learn} />}
          name="Learn"
          description="Look up any word or phrase of a bubble while you read, keep it in your vocabulary with the bubble it came from, and review it later."
          tagline="Learn languages with your manga"
          version={pluginVersion("learn")}
          pills={<NewPill id="plugin-learn" />}
          features={[
            ...ready(
              "Contextual translation and definition of any word or phrase",
              "Personal vocabulary with the original bubble and chapter",
              "Pronunciation with your system voices, plus more examples",
              "Flashcards with spaced repetition",
              "Reads the whole volume ahead — and can translate it in the background",
            ),
            ...soon("Book mode, jump back to the page, export to Anki"),
          ]}
          notesOf="learn"
          {...notes}
          {...learn}
        />
        <PluginCard
          id="readtogether"
          icon={<Glyph d={ICONS.readtogether} />}
          name="Read Together"
          description="Open a room and read a volume with friends: the host turns the pages for everyone, you chat beside the page (each message tagged with its page), pick one of three ways of turning and draw on the page together. Only page numbers, chat and drawings go through Kavrel's service — never the pages."
          state={on.readtogether ? "on" : "off"}
          tagline="Read a volume with friends"
          version={pluginVersion("readtogether")}
          features={[
            ...ready(
              "Rooms of up to 8 readers, joined with a 6-letter code",
              "The host turns the pages for everyone — step away and come back any time",
              "Chat beside the page, each message tagged with its page",
              "Three ways to turn: manual, everyone ready, or timed",
              "Mark a reader away so the room doesn't wait for them",
              "Password-protect a room, remove readers, turn the chat off or close the room",
              "Up next: line up the next volumes or another series — everyone's reader opens it",
              "Rejoin after a disconnect, in the same seat — and see how long you've read together",
              "Draw on the page together — pen, highlighter, arrows, circles, boxes, stamps and a ping",
            ),
            ...soon("Invite friends from their profile"),
          ]}
          notesOf="readtogether"
          {...notes}
          note={
            on.readtogether
              ? "Press Together in the reader's top bar to start a room or join one."
              : "The reader's Together button is hidden."
          }
          actions={toggle("readtogether")}
        />
        <PluginCard
          id="music"
          icon={<Glyph d={ICONS.music} />}
          name="Music"
          description="Plays the music in your own folders while you read: MP3, AAC/M4A, FLAC and WAV everywhere, OGG and Opus where the system plays them. Nothing is copied or uploaded; a YouTube link plays in YouTube's own player."
          state={musicState}
          tagline="Your music while you read"
          version={pluginVersion("music")}
          pills={<NewPill id="plugin-music" />}
          features={[
            ...ready(
              "Your music folders, with titles, artists, albums and covers from the files",
              "A player in the top bar, or floating over the page — drag it, or shrink it to a disc",
              "Keeps going across the app and in the reader, and crossfades between songs",
              "Songs, albums, search, Up next, shuffle and repeat",
              "Media keys, and the song in your system's Now Playing",
              "Paste a YouTube video or playlist link and it plays in the same queue",
            ),
            ...soon("Listen together in Read Together", "Control Spotify and Apple Music from Kavrel"),
          ]}
          notesOf="music"
          {...notes}
          {...(support.music
            ? musicCardParts(on.music, () => setPluginSwitch("music", !on.music))
            : { note: "Available in the desktop app.", actions: undefined })}
        />
        <PluginCard
          id="tracking"
          icon={<Glyph d={ICONS.tracking} />}
          name="Tracking"
          description="Keeps your lists on the reading trackers up to date with what you read in Kavrel."
          state={tracking.state}
          tagline={tracking.tagline}
          version={pluginVersion("tracking")}
          pills={<NewPill id="plugin-tracking" />}
          features={ready(
            "6 tracking sites, one or all at once",
            "Sends chapters and volumes read as you read",
            "Matches your series on each site; check and fix every match in Manage",
            "Marks series Reading when you start and Completed when you finish",
            "Import your progress and statuses (and AniList's custom lists), with a preview",
            "Status, score and dates for each site from the series page",
          )}
          notesOf="tracking"
          {...notes}
          note={tracking.note}
          actions={tracking.actions}
        />
        <article className="plg-card plg-suggest" aria-label="Suggest a plugin">
          <header className="plg-head">
            <span className="plg-icon" aria-hidden="true">
              <Glyph d={ICONS.suggest} />
            </span>
            <h2 className="plg-name">Suggest a plugin</h2>
          </header>
          <p className="plg-note">
            Missing an app or add-on you'd like Kavrel to work with? Tell us in Requests.
          </p>
          <div className="plg-actions">
            <button type="button" className="kav-link" onClick={suggest}>
              Open Requests →
            </button>
          </div>
        </article>
      </div>
    </div>
  );
}
