// Settings: Discord presence, with its preview.
import { useState } from "react";
import { useFrame } from "../app/Frame";
import { deployment } from "../app/bridge/deployment";
import {
  buildActivity,
  IDLE_CHOICES,
  presenceChosen,
  savePresenceSettings,
  useLivePresenceSettings,
  usePresenceStatus,
  viewPresenceText,
  type PresenceSettings,
} from "../app/presence/presence";
import { Switch } from "../app/pieces/Switch";
import { Choice, Row, SettingsSection } from "./rows";

function DiscordPreview({ p }: { p: PresenceSettings }) {
  const frame = useFrame();
  const series = frame.currentSeries;
  const activity = buildActivity(
    p,
    {
      view: "reader",
      series: series
        ? { title: series.title, id: series.id, path: series.path ?? null, catalogId: null, cover: null }
        : { title: "Your series" },
      reader: { chapter_index: 0, chapter_label: "Chapter 12", page_index: 33, total_pages: 52 },
      volume: 3,
      activeDownloads: 0,
      collections: [],
    },
    { app: 0, series: 0, chapter: 0, idleSince: null },
  );
  const verb =
    p.activityType === "listening" ? "Listening to" : p.activityType === "watching" ? "Watching" : "Playing";
  return (
    <div className="discord-preview" aria-label="Preview of your Discord status">
      <div className="discord-preview-head">{verb} Kavrel</div>
      <div className="discord-preview-body">
        <span className="discord-preview-art" aria-hidden="true">
          ◆
        </span>
        <div>
          <strong>Kavrel</strong>
          {typeof activity?.details === "string" && <div>{activity.details}</div>}
          {typeof activity?.state === "string" && <div className="discord-preview-dim">{activity.state}</div>}
          {p.timer !== "off" && <div className="discord-preview-dim">00:12:34 elapsed</div>}
        </div>
      </div>
      {p.button && <div className="discord-preview-button">Get Kavrel</div>}
    </div>
  );
}

export function DiscordSection() {
  const p = useLivePresenceSettings();
  const status = usePresenceStatus();
  const frame = useFrame();
  const lists = frame.collections.snapshot().collections;
  const [text, setText] = useState(p.browsingText);
  const set = (changes: Partial<PresenceSettings>) => savePresenceSettings(changes);
  // A build without an application id says so only to someone who turned presence on.
  const line = !deployment().discordApplicationId
    ? p.on && presenceChosen()
      ? "This build of Kavrel has no Discord application ID, so presence can't connect."
      : ""
    : status.connected
      ? "Connected to Discord."
      : "Waiting for the Discord app. Open it and your status shows up within about 15 seconds.";
  const flag = (label: string, field: "title" | "progress" | "cover" | "button" | "browsing" | "idle") => (
    <Row label={label}>
      <Switch label={label} on={p[field]} onChange={(on) => set({ [field]: on })} />
    </Row>
  );
  return (
    <SettingsSection anchor="discord" title="Discord">
      <Row label="Show what I'm doing on Discord">
        <Switch label="Show what I'm doing on Discord" on={p.on} onChange={(on) => set({ on })} />
      </Row>
      {line && (
        <p className="settings-hint" role="status">
          {line}
        </p>
      )}
      {p.on && (
        <>
          <DiscordPreview p={p} />
          {flag("Show the series title", "title")}
          {flag("Show the volume, chapter and page", "progress")}
          {p.progress && (
            <Row label="Progress as">
              <Choice
                label="Progress as"
                value={p.progressFormat}
                options={
                  [
                    { value: "pages", label: "Page 34/52" },
                    { value: "percent", label: "65%" },
                  ] as const
                }
                onChange={(progressFormat) => set({ progressFormat })}
              />
            </Row>
          )}
          <Row label="Use the series cover as the picture">
            <Switch
              label="Use the series cover as the picture"
              on={p.cover && p.title}
              disabled={!p.title}
              onChange={(cover) => set({ cover })}
            />
          </Row>
          {flag("Show the “Get Kavrel” button", "button")}
          <Row label="Elapsed time">
            <Choice
              label="Elapsed time"
              value={p.timer}
              options={
                [
                  { value: "series", label: "Per series" },
                  { value: "chapter", label: "Per chapter" },
                  { value: "off", label: "Hidden" },
                ] as const
              }
              onChange={(timer) => set({ timer })}
            />
          </Row>
          <Row label="Activity">
            <Choice
              label="Activity"
              value={p.activityType}
              options={
                [
                  { value: "playing", label: "Playing" },
                  { value: "watching", label: "Watching" },
                  { value: "listening", label: "Listening to" },
                ] as const
              }
              onChange={(activityType) => set({ activityType })}
            />
          </Row>
          <Row label="Member list shows">
            <Choice
              label="Member list shows"
              value={p.statusShows}
              options={
                [
                  { value: "app", label: "Kavrel" },
                  { value: "details", label: "What I'm reading" },
                  { value: "state", label: "Chapter and page" },
                ] as const
              }
              onChange={(statusShows) => set({ statusShows })}
            />
          </Row>
          {flag("Also show when I'm not reading", "browsing")}
          {p.browsing && (
            <Row label="Custom text">
              <input
                className="settings-select"
                aria-label="Custom text"
                maxLength={100}
                value={text}
                placeholder={viewPresenceText("library")}
                onChange={(e) => setText(e.target.value)}
                onBlur={() => {
                  const browsingText = text.trim();
                  setText(browsingText);
                  set({ browsingText });
                }}
                onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
              />
            </Row>
          )}
          {flag("Show “Idle” when I step away", "idle")}
          {p.idle && (
            <Row label="After">
              <Choice
                label="After"
                value={p.idleMinutes}
                options={IDLE_CHOICES.map((m) => ({ value: m as number, label: `${m} min` }))}
                onChange={(idleMinutes) => set({ idleMinutes })}
              />
            </Row>
          )}
          <Row
            label="Keep a collection private"
            note="Its series show as “Reading manga”, without title or cover."
          >
            <select
              className="settings-select"
              aria-label="Keep a collection private"
              value={p.hideCollection}
              onChange={(e) => set({ hideCollection: e.target.value })}
            >
              <option value="">None</option>
              {lists.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </select>
          </Row>
        </>
      )}
    </SettingsSection>
  );
}
