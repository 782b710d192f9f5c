// The Settings page: every setting of this device on one scrolling page, split into tabs. Each
// control reads and writes a setting whose meaning belongs to the code that uses it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useFrame } from "../app/Frame";
import { APP_VERSION } from "../app/notify/news";
import { OpdsSection } from "../app/opds/OpdsSection";
import { PageHeader } from "../app/pieces/pieces";
import "../tools/organize/tools.css";
import { currentAt, firstSection, isDrawn, SECTIONS, tabOf, tabSections, TABS, type Tab } from "./rules";
import { shownAsNew } from "../app/features/markers";
import { NewPill } from "../app/features/NewPill";
import { AppearanceSections } from "./AppearanceSections";
import { APPEARANCE_FEATURES, LINK_FEATURES } from "./rules";
import "./settings.css";
import { ControllerSection } from "./ControllerSection";
import "./controller.css";
import { AccountSection } from "./AccountSection";
import { OrganizeSection } from "./OrganizeSection";
import { KavrelShareSection } from "./KavrelShareSection";
import { DownloadsSection } from "./DownloadsSection";
import { NotificationsSection } from "./NotificationsSection";
import { ShortcutsSection } from "./ShortcutsSection";
import { LibrarySection, ReaderSection } from "./ReaderLibrarySections";
import { SystemSection } from "./SystemSection";
import { UpdatesSection } from "./UpdatesSection";
import { DataSection } from "./DataSection";
import { DiscordSection } from "./DiscordSection";

const MESSAGE_MS = 3200;
const FLASH_MS = 1600;

const reducedMotion = () =>
  document.documentElement.classList.contains("reduce-motion") ||
  (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches);

const titleOf = (anchor: string) => SECTIONS.find((s) => s.anchor === anchor)?.title ?? anchor;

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
