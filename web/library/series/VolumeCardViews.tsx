// One volume or chapter of the series page, as a grid card or a list row.
import { type ReactNode } from "react";
import { countOf, formatSizeRounded } from "../../app/pieces/format";
import { dropUnfinished } from "../../app/pieces/virtualGrid";
import { type VolumeCard } from "../../app/model/volumeCards";
import { Menu, type MenuItem } from "./SeriesPieces";

interface CardProps {
  card: VolumeCard;
  name: string;
  preview: string;
  fraction: number | null;
  isRead: boolean;
  onOpen(): void;
  actions: MenuItem[];
}

function Preview({ src, name, label }: { src: string; name: string; label: string }) {
  return (
    <div className="ser-preview">
      {src ? <img ref={dropUnfinished} src={src} alt={name} loading="lazy" /> : <span>{label}</span>}
    </div>
  );
}

export function GridCard(
  props: CardProps & { current: boolean; selected: boolean; selecting: boolean; onToggle(): void },
) {
  const { card, fraction, isRead } = props;
  const pct = fraction !== null ? Math.round(fraction * 100) : 0;
  const started = !isRead && fraction !== null && fraction > 0;
  const click = () => (props.selecting ? props.onToggle() : props.onOpen());
  return (
    <div
      role="listitem"
      tabIndex={0}
      className={"vol-grid-card" + (isRead ? " read" : "") + (props.selected ? " selected" : "")}
      data-label={card.n}
      onClick={click}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        click();
      }}
    >
      <Preview src={props.preview} name={props.name} label={card.n} />
      <label className="ser-check" onClick={(e) => e.stopPropagation()}>
        <input
          type="checkbox"
          checked={props.selected}
          aria-label={props.selected ? "Deselect volume" : "Select volume"}
          title={props.selected ? "Deselect volume" : "Select volume"}
          onChange={props.onToggle}
        />
      </label>
      {!props.selecting && props.actions.length > 0 && (
        <div className="ser-card-menu" onClick={(e) => e.stopPropagation()}>
          <Menu label="Volume options" items={props.actions} icon="⋯" />
        </div>
      )}
      <div className="ser-card-name">{props.name}</div>
      {started && (
        <div className="ser-card-progress">
          <span>{props.current ? `Reading · ${pct}%` : `${pct}%`}</span>
          <div className="ser-bar-track">
            <span style={{ width: `${pct}%` }} />
          </div>
        </div>
      )}
      {isRead && (
        <span className="ser-read-mark" title="Read">
          ✓
        </span>
      )}
      {card.incomplete && (
        <span
          className="ser-incomplete"
          title={`Only ${card.count} of this volume's ${countOf(card.ofTotal, "chapter")} are downloaded — loose chapters, not packed into a volume yet`}
        >
          Incomplete · {card.count}/{card.ofTotal} ch
        </span>
      )}
    </div>
  );
}

export function ListCard(
  props: CardProps & {
    hasOverride: boolean;
    expanded: boolean;
    onToggle(): void;
    onChapter(i: number): void;
  },
) {
  const { card, fraction, isRead } = props;
  const pct = fraction !== null ? Math.round(fraction * 100) : 0;
  const started = !isRead && fraction !== null && fraction > 0;
  const expands = !card.wholeVolume && !card.chapterUnit;
  const detail =
    card.wholeVolume && !card.chapterUnit
      ? "Full volume"
      : [card.range, card.chLabel, card.bytes > 0 ? formatSizeRounded(card.bytes) : ""]
          .filter(Boolean)
          .join(" · ");
  let pill: ReactNode = null;
  if (!started) {
    if (props.hasOverride || isRead !== card.done)
      pill = (
        <span className={"ser-pill" + (isRead ? " accent" : " dim")}>{isRead ? "✓ Read" : "Unread"}</span>
      );
    else if (card.pill) pill = <span className={`ser-pill ${card.pill.kind}`}>{card.pill.text}</span>;
  }
  return (
    <div role="listitem" className={"vol-card" + (isRead ? " read" : "")} data-label={card.n}>
      <div
        className="vol-card-row"
        tabIndex={0}
        onClick={() => (expands ? props.onToggle() : props.onOpen())}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
          e.preventDefault();
          if (expands) props.onToggle();
          else props.onOpen();
        }}
      >
        <Preview src={props.preview} name={props.name} label={card.n} />
        <div className="vol-card-text">
          <div className="ser-card-name">{props.name}</div>
          <div className="ser-dim">{detail}</div>
          {started && (
            <div className="ser-card-progress">
              <div className="ser-bar-track">
                <span style={{ width: `${pct}%` }} />
              </div>
              <span>{pct}%</span>
            </div>
          )}
        </div>
        {pill}
        <div onClick={(e) => e.stopPropagation()}>
          <Menu label="Volume options" items={props.actions} icon="⋯" />
        </div>
        <button
          type="button"
          className="kav-btn accent-solid"
          onClick={(e) => {
            e.stopPropagation();
            props.onOpen();
          }}
        >
          Read
        </button>
      </div>
      {expands && props.expanded && (
        <div className="vol-card-chapters">
          {card.chapters.map((c) => (
            <button key={c.index} type="button" className="kav-btn" onClick={() => props.onChapter(c.index)}>
              Chapter {c.num !== null ? String(Number(c.num)) : c.index + 1}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
