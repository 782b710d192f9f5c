// The Settings page: every setting of this device on one scrolling page, split into tabs. Each
// control reads and writes a setting whose meaning belongs to the code that uses it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { inDesktop } from "../app/bridge/bridge";
import { setCloseToTray, thumbCacheStats, type ThumbStats } from "../app/bridge/commands";
import { listSourcesQuiet } from "../app/downloads/requests";
import { useFrame } from "../app/Frame";
import { preferredSources, setPreferredSources } from "../app/sources/matching";
import {
  keepAwakeActive,
  keepAwakeSetting,
  setKeepAwake,
  setThumbLimitMb,
  thumbLimitMb,
} from "../app/bridge/jobs";
import { APP_VERSION } from "../app/notify/news";
import {
  ensureNotifyPermission,
  notifySettings,
  setNotifySetting,
  type NotifySwitch,
} from "../app/notify/notify";
import { OpdsSection } from "../app/opds/OpdsSection";
import { PageHeader } from "../app/pieces/pieces";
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
import "../tools/organize/tools.css";
import * as autostart from "../app/plugins/autostart";
import {
  clearCatalogCache,
  clearReadingProgress,
  forgetLibrary,
  readFlagOff,
  readFlagOn,
  readText,
  writeFlag,
  writeText,
} from "../app/bridge/storage";
import type { SuwayomiSource } from "../app/sources/suwayomi";
import { checkForUpdatesNow } from "../app/update/updates";
import {
  chooseSlot,
  COVER_CACHE_CHOICES,
  currentAt,
  effectivePreferred,
  slotChoices,
  slotsOf,
  SLOT_LABELS,
  sourceOptionLabel,
  firstSection,
  formatMb,
  isDrawn,
  minutesToSpacing,
  readSpacing,
  SECTIONS,
  spacingIsCustom,
  spacingMinutes,
  SPACING_PRESETS,
  tabOf,
  tabSections,
  TABS,
  type Tab,
} from "./rules";
import { SelectPopup } from "../app/pieces/dialogs";
import { shownAsNew } from "../app/features/markers";
import { NewPill } from "../app/features/NewPill";
import {
  readFormat,
  readTemplate,
  setOrgFormat,
  setOrgNameTemplate,
  type OrgFormat,
} from "../app/model/organize";
import { openUrl } from "../app/plugins/opener";
import { serviceOrigin } from "../app/bridge/deployment";
import { chooseDownloadFolder, chooseFolder, useRoots } from "../app/roots/roots";
import { downloadRoot } from "../app/roots/store";
import { SHARE_KEYS } from "../app/share/client";
import {
  autoOffMinutes as suwayomiAutoOff,
  setAutoOffMinutes as setSuwayomiAutoOff,
} from "../app/sources/suwayomi";
import { AppearanceSections } from "./AppearanceSections";
import { Choice, Row, SettingsSection, type Option } from "./rows";
import {
  APPEARANCE_FEATURES,
  AUTO_OFF_CHOICES,
  exampleVolumeName,
  FOLLOW_CHECK_CHOICES,
  isNamePreset,
  LINK_FEATURES,
  NAME_PRESETS,
  readCheckHours,
} from "./rules";
import "./settings.css";
import { ControllerSection } from "./ControllerSection";
import "./controller.css";

const MESSAGE_MS = 3200;
const FLASH_MS = 1600;
const SPACING_KEY = "kavrel.downloads.spacingSec";
const CHECK_HOURS_KEY = "kavrel.downloads.autoFollowCheckHours";

const reducedMotion = () =>
  document.documentElement.classList.contains("reduce-motion") ||
  (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches);

const titleOf = (anchor: string) => SECTIONS.find((s) => s.anchor === anchor)?.title ?? anchor;

// ---------------------------------------------------------------------------------------------
// Sections

function AccountSection() {
  const frame = useFrame();
  const user = frame.accountState.user;
  return (
    <SettingsSection anchor="account" title="Account" hint="Progress and follows sync to this account.">
      {user ? (
        <div className="settings-account">
          {user.imageUrl ? (
            <img className="settings-avatar" src={user.imageUrl} alt="" />
          ) : (
            <span className="settings-avatar" aria-hidden="true">
              {(user.name || user.email || "K").charAt(0).toUpperCase()}
            </span>
          )}
          <div className="settings-account-who">
            <strong>{user.name || "Kavrel account"}</strong>
            <small>{user.email || "Linked desktop account"}</small>
          </div>
          <button type="button" className="kav-btn" onClick={() => frame.account.manageAccount()}>
            Manage account
          </button>
          <button type="button" className="kav-btn" onClick={() => void frame.account.signOut()}>
            Sign out
          </button>
        </div>
      ) : (
        <div className="settings-account">
          <p className="settings-note">
            You're not signed in. Sign in to sync your reading progress and follows across your devices.
          </p>
          <button type="button" className="kav-btn accent-solid" onClick={() => frame.openSignIn()}>
            Sign in
          </button>
        </div>
      )}
    </SettingsSection>
  );
}

const FORMAT_CHOICES: Option<OrgFormat>[] = [
  { value: "cbz", label: ".cbz", note: "comic archive" },
  { value: "epub", label: ".epub", note: "e-reader" },
  { value: "pdf", label: ".pdf", note: "document" },
];

function OrganizeSection() {
  const [format, setFormat] = useState(readFormat);
  const [template, setTemplate] = useState(() => readText("kavrel.organize.nameTemplate") ?? readTemplate());
  const [custom, setCustom] = useState(() => !isNamePreset(template));
  const store = (t: string) => {
    setOrgNameTemplate(t);
    setTemplate(t);
  };
  return (
    <>
      <SettingsSection anchor="organize" title="Organize">
        <Row label="Format of new volumes">
          <Choice
            label="Format of new volumes"
            options={FORMAT_CHOICES}
            value={format}
            onChange={(f) => {
              setOrgFormat(f);
              setFormat(f);
            }}
          />
        </Row>
      </SettingsSection>
      <section className="settings-section" aria-labelledby="settings-names-title">
        <h2 id="settings-names-title">Volume file names</h2>
        <Choice
          label="Volume file names"
          options={[...NAME_PRESETS.map((p) => ({ ...p })), { value: "custom", label: "Custom" }]}
          value={custom ? "custom" : template}
          onChange={(v) => {
            if (v === "custom") setCustom(true);
            else {
              setCustom(false);
              store(v);
            }
          }}
        />
        {custom && (
          <div className="settings-template">
            <input
              className="settings-text"
              aria-label="Naming template"
              placeholder="{series} - Vol.{volume2}"
              value={template}
              spellCheck={false}
              onChange={(e) => store(e.target.value)}
            />
            <small className="settings-dim">
              {"{series} = title · {volume2} = 01 · {volume} = 1 · {slug} = safe-title"}
            </small>
          </div>
        )}
        <p className="settings-note">
          Example: <code className="settings-example">{exampleVolumeName(template, format)}</code>
        </p>
      </section>
    </>
  );
}

function KavrelShareSection() {
  const key = SHARE_KEYS.autoOff;
  const stored = Number(readText(key));
  return (
    <SettingsSection anchor="kavrelshare" title="Kavrel Share">
      <StoredSelect
        label="Turn Share off when unused"
        value={Number.isFinite(stored) && stored > 0 ? stored : 0}
        options={AUTO_OFF_CHOICES}
        onChange={(m) => writeText(key, String(m))}
      />
      <p className="settings-note">
        Counts from the last thing sent or received. It stays on while the Share page is open or something is
        still on its way.
      </p>
    </SettingsSection>
  );
}

function FlagRow({
  storageKey,
  label,
  note,
  defaultOn,
  onChange,
}: {
  storageKey: string;
  label: string;
  note?: string;
  defaultOn: boolean;
  onChange?(on: boolean): void;
}) {
  const [on, setOn] = useState(() => (defaultOn ? readFlagOn(storageKey) : readFlagOff(storageKey)));
  return (
    <Row label={label} note={note}>
      <Switch
        label={label}
        on={on}
        onChange={(next) => {
          writeFlag(storageKey, next);
          setOn(next);
          onChange?.(next);
        }}
      />
    </Row>
  );
}

function PreferredSources() {
  const [sources, setSources] = useState<SuwayomiSource[] | null>(null);
  const [stored, setStored] = useState(preferredSources);
  useEffect(() => {
    let wanted = true;
    void listSourcesQuiet().then((list) => wanted && setSources(list));
    return () => void (wanted = false);
  }, []);
  const slots = slotsOf(effectivePreferred(stored, sources ?? []));
  const choose = (index: number, id: string) => {
    const next = chooseSlot(slots, index, id);
    setPreferredSources(next);
    setStored(preferredSources());
  };
  return (
    <>
      <Row
        label="Preferred download sources"
        note="Tried first, in this order, when a download picks a source."
      >
        <span className="settings-dim">{stored.length ? `${stored.length} set` : "Auto"}</span>
      </Row>
      {sources && !sources.length ? (
        <p className="settings-note">Connect Suwayomi and install a source to choose preferred sources.</p>
      ) : (
        SLOT_LABELS.map((label, i) => (
          <Row key={label} label={label}>
            <SelectPopup
              ariaLabel={label}
              value={slots[i]}
              align="right"
              minWidth={220}
              options={[
                { value: "", label: "— None —" },
                ...slotChoices(slots, i, sources ?? []).map((src) => ({
                  value: src.id,
                  label: sourceOptionLabel(src),
                })),
              ]}
              onChange={(v) => choose(i, String(v))}
            />
          </Row>
        ))
      )}
    </>
  );
}

/** A folder row: the folder, or "Not set", and "Change…" ("Scanning…" while a scan runs). */
function FolderRow({
  label,
  folder,
  onChange,
}: {
  label: string;
  folder: string;
  onChange(): Promise<void>;
}) {
  const { scanning } = useRoots();
  return (
    <Row label={label} note={folder || "Not set"}>
      <button type="button" className="kav-btn" disabled={scanning} onClick={() => void onChange()}>
        {scanning ? "Scanning…" : "Change…"}
      </button>
    </Row>
  );
}

function StoredSelect({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: number;
  options: readonly { value: number; label: string }[];
  onChange(v: number): void;
}) {
  const [v, setV] = useState(value);
  return (
    <Row label={label}>
      <SelectPopup
        ariaLabel={label}
        value={v}
        align="right"
        minWidth={180}
        options={options.map((o) => ({ ...o }))}
        onChange={(next) => {
          onChange(Number(next));
          setV(Number(next));
        }}
      />
    </Row>
  );
}

function DownloadsSection() {
  const [spacing, setSpacingState] = useState(() => readSpacing(readText(SPACING_KEY)));
  const [custom, setCustom] = useState(() => spacingIsCustom(spacing));
  const store = (sec: number) => {
    writeText(SPACING_KEY, String(sec));
    setSpacingState(sec);
  };
  const options: Option<number | "custom">[] = [...SPACING_PRESETS, { value: "custom", label: "Custom" }];
  return (
    <SettingsSection anchor="downloads" title="Downloads">
      {inDesktop() && (
        <FolderRow label="Download folder" folder={downloadRoot()} onChange={chooseDownloadFolder} />
      )}
      <PreferredSources />
      <FlagRow
        storageKey="kavrel.downloads.rawChaptersFolder"
        label="Keep raw chapters in a chapters folder"
        defaultOn
      />
      <FlagRow
        storageKey="kavrel.downloads.volumesInRoot"
        label="Put volumes directly in the series folder"
        note="New downloads only."
        defaultOn={false}
      />
      <FlagRow
        storageKey="kavrel.downloads.deleteLoose"
        label="Delete loose chapter files after packing"
        defaultOn={false}
      />
      <Row label="Space out downloads" note="Waits between downloads, to go easy on the sources.">
        <Choice
          label="Space out downloads"
          options={options}
          value={custom ? "custom" : spacing}
          onChange={(v) => {
            if (v === "custom") {
              setCustom(true);
              if (!spacingIsCustom(spacing)) store(600);
            } else {
              setCustom(false);
              store(Number(v));
            }
          }}
        />
      </Row>
      {custom && (
        <Row label="minutes between downloads">
          <input
            type="number"
            min={1}
            className="settings-number"
            aria-label="minutes between downloads"
            defaultValue={spacingMinutes(spacing)}
            key={spacing}
            onBlur={(e) => store(minutesToSpacing(e.target.value))}
            onKeyDown={(e) => e.key === "Enter" && store(minutesToSpacing(e.currentTarget.value))}
          />
        </Row>
      )}
      <FlagRow
        storageKey="kavrel.downloads.autoRetry"
        label="Auto-retry failed downloads"
        defaultOn={false}
      />
      <FlagRow
        storageKey="kavrel.downloads.autoFollow"
        label="Auto-download new chapters"
        defaultOn={false}
      />
      <StoredSelect
        label="Check sources for new chapters"
        value={readCheckHours(readText(CHECK_HOURS_KEY))}
        options={FOLLOW_CHECK_CHOICES}
        onChange={(h) => writeText(CHECK_HOURS_KEY, String(h))}
      />
      <FlagRow
        storageKey="kavrel.downloads.completeVolumesOnly"
        label="Only download complete volumes"
        defaultOn={false}
      />
      <StoredSelect
        label="Turn Suwayomi off when unused"
        value={suwayomiAutoOff()}
        options={AUTO_OFF_CHOICES}
        onChange={setSuwayomiAutoOff}
      />
    </SettingsSection>
  );
}

const NOTIFY_ROWS: [NotifySwitch, string][] = [
  ["downloadDone", "Download finished"],
  ["downloadFailed", "Download failed"],
  ["newChapters", "New chapters in followed series"],
];

function NotificationsSection() {
  const [s, setS] = useState(notifySettings);
  const set = (name: NotifySwitch, on: boolean) => {
    setNotifySetting(name, on);
    setS(notifySettings());
    if (name === "enabled" && on) void ensureNotifyPermission();
  };
  return (
    <SettingsSection anchor="notifications" title="Notifications">
      <Row label="Desktop notifications">
        <Switch label="Desktop notifications" on={s.enabled} onChange={(on) => set("enabled", on)} />
      </Row>
      {NOTIFY_ROWS.map(([name, label]) => (
        <Row key={name} label={label}>
          <Switch label={label} on={s[name]} disabled={!s.enabled} onChange={(on) => set(name, on)} />
        </Row>
      ))}
    </SettingsSection>
  );
}

const SHORTCUTS: [string, string][] = [
  ["1", "Library"],
  ["2", "Discover"],
  ["3", "Organize"],
  ["4", "Optimize"],
  ["5", "Settings"],
  ["/", "Search library"],
];

function ShortcutsSection() {
  return (
    <SettingsSection
      anchor="shortcuts"
      title="Keyboard shortcuts"
      hint="Available anywhere except while reading or typing in a field."
    >
      <dl className="settings-shortcuts">
        {SHORTCUTS.map(([key, action]) => (
          <div key={key}>
            <dt>
              <kbd>{key}</kbd>
            </dt>
            <dd>{action}</dd>
          </div>
        ))}
      </dl>
    </SettingsSection>
  );
}

const READER_ROWS: { key: string; label: string; fallback: string; options: Option<string>[] }[] = [
  {
    key: "kavrel.reader.mode",
    label: "Page layout",
    fallback: "single",
    options: [
      { value: "single", label: "Single" },
      { value: "double", label: "Double" },
      { value: "webtoon", label: "Webtoon", note: "long strip" },
    ],
  },
  {
    key: "kavrel.reader.direction",
    label: "Reading direction",
    fallback: "ltr",
    options: [
      { value: "ltr", label: "Left to right" },
      { value: "rtl", label: "Right to left", note: "manga" },
    ],
  },
  {
    key: "kavrel.reader.fit",
    label: "Page fit",
    fallback: "page",
    options: [
      { value: "page", label: "Whole page" },
      { value: "width", label: "Fit width", note: "scroll" },
    ],
  },
];

const LIBRARY_ROWS: typeof READER_ROWS = [
  {
    key: "kavrel.library.view",
    label: "Default view",
    fallback: "grid",
    options: [
      { value: "grid", label: "Grid" },
      { value: "list", label: "List" },
    ],
  },
  {
    key: "kavrel.library.sort",
    label: "Default sort",
    fallback: "title",
    options: [
      { value: "title", label: "Title" },
      { value: "progress", label: "Progress" },
      { value: "chapters", label: "Chapters" },
    ],
  },
];

function StoredChoice({ row }: { row: (typeof READER_ROWS)[number] }) {
  const [value, setValue] = useState(() => readText(row.key) ?? row.fallback);
  return (
    <Row label={row.label}>
      <Choice
        label={row.label}
        value={value}
        options={row.options}
        onChange={(v) => {
          writeText(row.key, v);
          setValue(v);
        }}
      />
    </Row>
  );
}

function ReaderSection() {
  return (
    <SettingsSection anchor="reader" title="Reader">
      {READER_ROWS.map((row) => (
        <StoredChoice key={row.key} row={row} />
      ))}
    </SettingsSection>
  );
}

function LibrarySection() {
  const { roots } = useRoots();
  const [limit, setLimit] = useState(thumbLimitMb);
  const [stats, setStats] = useState<ThumbStats | null>(null);
  const alive = useRef(true);
  const refresh = useCallback(() => {
    void thumbCacheStats().then((s) => alive.current && setStats(s));
  }, []);
  useEffect(() => {
    alive.current = true;
    refresh();
    return () => void (alive.current = false);
  }, [refresh]);
  return (
    <SettingsSection anchor="library" title="Library">
      {LIBRARY_ROWS.map((row) => (
        <StoredChoice key={row.key} row={row} />
      ))}
      {inDesktop() && <FolderRow label="Manga folder" folder={roots[0] ?? ""} onChange={chooseFolder} />}
      <Row
        label="Cover cache size"
        note={
          (stats ? `${formatMb(stats.used_mb)} of ${formatMb(limit)} used. ` : "") +
          "Cached covers past this size are trimmed (least-recently-seen first) and regenerate the next time you view them."
        }
      >
        <Choice
          label="Cover cache size"
          options={COVER_CACHE_CHOICES}
          value={limit}
          onChange={(v) => {
            void setThumbLimitMb(v).then((mb) => {
              if (!alive.current) return;
              setLimit(mb);
              refresh();
            });
          }}
        />
      </Row>
    </SettingsSection>
  );
}

function SystemSection() {
  const [login, setLogin] = useState(false);
  const busy = useRef(false);
  const [awake] = useState(() => keepAwakeSetting() && keepAwakeActive());
  useEffect(() => {
    let wanted = true;
    if (inDesktop())
      void autostart.isEnabled().then(
        (on) => wanted && setLogin(on === true),
        () => {},
      );
    return () => void (wanted = false);
  }, []);
  const toggleLogin = async (on: boolean) => {
    if (busy.current || !inDesktop()) return;
    busy.current = true;
    try {
      await (on ? autostart.enable() : autostart.disable());
    } catch {
      // the state the service reports below is what the row shows
    }
    try {
      setLogin((await autostart.isEnabled()) === true);
    } catch {
      setLogin(false);
    } finally {
      busy.current = false;
    }
  };
  return (
    <SettingsSection anchor="system" title="System">
      <Row label="Launch Kavrel at login">
        <Switch label="Launch Kavrel at login" on={login} onChange={toggleLogin} />
      </Row>
      <FlagRow storageKey="kavrel.system.startMinimized" label="Start minimized" defaultOn={false} />
      <FlagRow
        storageKey="kavrel.system.closeToTray"
        label="Keep running in the tray when the window is closed"
        note="Pair Launch at login + Start minimized for a quiet background start."
        defaultOn
        onChange={(on) => void setCloseToTray(on)}
      />
      <Row
        label="Don't let the computer sleep while work is running"
        note={"While downloads or other long jobs run." + (awake ? " Keeping it awake now." : "")}
      >
        <KeepAwakeSwitch />
      </Row>
      <FlagRow
        storageKey="kavrel.titlebar.sysMeter"
        label="Show CPU and memory use in the title bar"
        defaultOn
      />
    </SettingsSection>
  );
}

function KeepAwakeSwitch() {
  const [on, setOn] = useState(keepAwakeSetting);
  return (
    <Switch
      label="Don't let the computer sleep while work is running"
      on={on}
      onChange={(next) => {
        setKeepAwake(next);
        setOn(next);
      }}
    />
  );
}

function UpdatesSection({ say }: { say(text: string): void }) {
  const [checking, setChecking] = useState(false);
  return (
    <SettingsSection anchor="updates" title="App updates">
      <Row label={`Version v${APP_VERSION}`}>
        <button
          type="button"
          className="kav-btn"
          disabled={checking}
          onClick={() => {
            setChecking(true);
            void checkForUpdatesNow()
              .then((m) => m && say(m))
              .finally(() => setChecking(false));
          }}
        >
          Check for updates
        </button>
      </Row>
      <Row label="Changelog">
        <button
          type="button"
          className="kav-btn"
          onClick={() => void openUrl(`${serviceOrigin()}/changelog`).catch(() => {})}
        >
          View changelog ↗
        </button>
      </Row>
    </SettingsSection>
  );
}

function DataSection({ say }: { say(text: string): void }) {
  return (
    <SettingsSection
      anchor="data"
      title="Local data"
      hint="Originals on disk are never touched. These only clear kavrel's locally-cached state."
    >
      <Row label="Catalog & scan cache">
        <button
          type="button"
          className="kav-btn"
          onClick={() =>
            say(`Cleared ${clearCatalogCache()} cached items. Refresh the catalog or rescan to rebuild.`)
          }
        >
          Clear cache
        </button>
      </Row>
      <Row label="Reading progress">
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            clearReadingProgress();
            say("Reading progress reset. Restart to see series as unread.");
          }}
        >
          Reset progress
        </button>
      </Row>
      <Row label="Forget library folder">
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            forgetLibrary();
            say("Library folder forgotten. Restart, then add a folder again.");
          }}
        >
          Clear library
        </button>
      </Row>
    </SettingsSection>
  );
}

// ---------------------------------------------------------------------------------------------
// The page

export default function SettingsPage() {
  const frame = useFrame();
  const requested = frame.settingsSection;
  const [tab, setTab] = useState<Tab>(() => tabOf(requested));
  const [current, setCurrent] = useState<string>(() => firstSection(tabOf(requested)));
  const scroller = useRef<HTMLDivElement>(null);
  const suspendedUntil = useRef(0);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [message, setMessage] = useState("");
  // Taken once, so the markers stay for the whole visit.
  const [freshAppearance] = useState<ReadonlySet<string>>(
    () => new Set(APPEARANCE_FEATURES.filter((id) => shownAsNew(id))),
  );
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const say = useCallback((text: string) => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
    setMessage(text);
    messageTimer.current = setTimeout(() => setMessage(""), MESSAGE_MS);
  }, []);
  useEffect(
    () => () => {
      if (messageTimer.current) clearTimeout(messageTimer.current);
      if (flashTimer.current) clearTimeout(flashTimer.current);
    },
    [],
  );

  const jump = useCallback((anchor: string) => {
    const el = document.getElementById(`settings-${anchor}`);
    const page = scroller.current;
    setCurrent(anchor);
    suspendedUntil.current = Date.now() + 900;
    if (!el || !page) return;
    const top = el.getBoundingClientRect().top - page.getBoundingClientRect().top + page.scrollTop;
    page.scrollTo({ top, behavior: reducedMotion() ? "auto" : "smooth" });
    for (const f of document.querySelectorAll(".settings-flash")) f.classList.remove("settings-flash");
    void el.offsetWidth; // restarts the animation
    el.classList.add("settings-flash");
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => el.classList.remove("settings-flash"), FLASH_MS);
  }, []);

  // A section asked for by the frame: its tab at once, the jump once it is drawn.
  const [seenRequest, setSeenRequest] = useState(requested);
  if (requested !== seenRequest) {
    setSeenRequest(requested);
    if (requested) setTab(tabOf(requested));
  }
  useEffect(() => {
    if (!requested) return;
    const t = tabOf(requested);
    const anchor = isDrawn(requested) ? requested : firstSection(t);
    const id = requestAnimationFrame(() => jump(anchor));
    return () => cancelAnimationFrame(id);
  }, [requested, jump]);

  const chooseTab = useCallback((t: Tab) => {
    setTab(t);
    setCurrent(firstSection(t));
    suspendedUntil.current = Date.now() + 300;
    scroller.current?.scrollTo({ top: 0 });
  }, []);

  const onScroll = () => {
    const page = scroller.current;
    if (!page || Date.now() < suspendedUntil.current) return;
    const pageTop = page.getBoundingClientRect().top;
    const tops = tabSections(tab)
      .map((s) => ({ anchor: s.anchor, el: document.getElementById(`settings-${s.anchor}`) }))
      .filter((s): s is { anchor: string; el: HTMLElement } => s.el !== null)
      .map((s) => ({ anchor: s.anchor, top: s.el.getBoundingClientRect().top }));
    const atEnd = page.scrollTop + page.clientHeight >= page.scrollHeight - 2;
    const next = currentAt(tops, pageTop, atEnd);
    if (next) setCurrent(next);
  };

  const sections = tabSections(tab);
  const draw: Record<string, () => ReactNode> = {
    account: () => <AccountSection key="account" />,
    appearance: () => <AppearanceSections key="appearance" fresh={freshAppearance} />,
    font: () => null,
    background: () => null,
    sidebar: () => null,
    accessibility: () => null,
    organize: () => <OrganizeSection key="organize" />,
    kavrelshare: () => <KavrelShareSection key="kavrelshare" />,
    library: () => <LibrarySection key="library" />,
    downloads: () => <DownloadsSection key="downloads" />,
    notifications: () => <NotificationsSection key="notifications" />,
    reader: () => <ReaderSection key="reader" />,
    shortcuts: () => <ShortcutsSection key="shortcuts" />,
    sharing: () => (
      <section
        key="sharing"
        id="settings-sharing"
        className="settings-section settings-section-bare"
        aria-label={titleOf("sharing")}
      >
        <OpdsSection />
      </section>
    ),
    system: () => <SystemSection key="system" />,
    discord: () => <DiscordSection key="discord" />,
    updates: () => <UpdatesSection key="updates" say={say} />,
    data: () => <DataSection key="data" say={say} />,
    controller: () => <ControllerSection key="controller" />,
  };

  return (
    <div className="settings-page" ref={scroller} onScroll={onScroll}>
      <div className="settings-inner">
        <PageHeader title="Settings" />
        <p className="settings-lede">Everything is stored locally on this device.</p>
        <div className="settings-tabs" role="tablist" aria-label="Settings tabs">
          {TABS.map((t) => (
            <button
              key={t.key}
              type="button"
              role="tab"
              aria-selected={t.key === tab.key}
              className={"settings-tab" + (t.key === tab.key ? " on" : "")}
              onClick={() => chooseTab(t)}
            >
              {t.label}
              {t.key === "appearance" && t.key !== tab.key && freshAppearance.size > 0 && (
                // The tab keeps its plain name; the pill is for the eye.
                <span aria-hidden="true">
                  <NewPill show />
                </span>
              )}
            </button>
          ))}
        </div>
        {sections.length > 1 && (
          <nav className="settings-nav" aria-label="Settings sections">
            {sections.map((s) => (
              <button
                key={s.anchor}
                type="button"
                className={"settings-nav-link" + (s.anchor === current ? " on" : "")}
                aria-current={s.anchor === current ? "true" : undefined}
                onClick={() => jump(s.anchor)}
              >
                {s.label}
                {freshAppearance.has(LINK_FEATURES[s.anchor] ?? "") && (
                  <span className="kav-new-dot" title="New" aria-hidden="true" />
                )}
              </button>
            ))}
          </nav>
        )}
        <div className="settings-body" role="tabpanel" aria-label={tab.label}>
          {sections.map((s) => draw[s.anchor]?.())}
        </div>
        {message && (
          <p className="settings-message" role="status">
            {message}
          </p>
        )}
        <p className="settings-foot">kavrel desktop · v{APP_VERSION}</p>
        <div className="settings-tail" />
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Discord presence: the switch, a preview of the status card, one control per field, and the
// connection line.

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

function DiscordSection() {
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
