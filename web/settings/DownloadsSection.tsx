// Settings: downloads, with the preferred sources.
import { useEffect, useState } from "react";
import { inDesktop } from "../app/bridge/bridge";
import { listSourcesQuiet } from "../app/downloads/requests";
import { preferredSources, setPreferredSources } from "../app/sources/matching";
import { readText, writeText } from "../app/bridge/storage";
import type { SuwayomiSource } from "../app/sources/suwayomi";
import {
  chooseSlot,
  effectivePreferred,
  slotChoices,
  slotsOf,
  SLOT_LABELS,
  sourceOptionLabel,
  minutesToSpacing,
  readSpacing,
  spacingIsCustom,
  spacingMinutes,
  SPACING_PRESETS,
} from "./rules";
import { SelectPopup } from "../app/pieces/dialogs";
import { chooseDownloadFolder } from "../app/roots/roots";
import { downloadRoot } from "../app/roots/store";
import {
  autoOffMinutes as suwayomiAutoOff,
  setAutoOffMinutes as setSuwayomiAutoOff,
} from "../app/sources/suwayomi";
import { Choice, Row, SettingsSection, type Option } from "./rows";
import { AUTO_OFF_CHOICES, FOLLOW_CHECK_CHOICES, readCheckHours } from "./rules";
import { FlagRow, FolderRow, StoredSelect } from "./storedRows";

const SPACING_KEY = "kavrel.downloads.spacingSec";
const CHECK_HOURS_KEY = "kavrel.downloads.autoFollowCheckHours";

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

export function DownloadsSection() {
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
