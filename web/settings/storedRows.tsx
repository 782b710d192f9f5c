// Settings rows that read and write one stored value each: a switch, a folder, a select.
import { useState } from "react";
import { Switch } from "../app/pieces/Switch";
import { readFlagOff, readFlagOn, writeFlag } from "../app/bridge/storage";
import { SelectPopup } from "../app/pieces/dialogs";
import { useRoots } from "../app/roots/roots";
import { Row } from "./rows";

export function FlagRow({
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

/** A folder row: the folder, or "Not set", and "Change…" ("Scanning…" while a scan runs). */
export function FolderRow({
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

export function StoredSelect({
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
