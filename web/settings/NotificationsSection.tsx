// Settings: which notifications are shown.
import { useState } from "react";
import {
  ensureNotifyPermission,
  notifySettings,
  setNotifySetting,
  type NotifySwitch,
} from "../app/notify/notify";
import { Switch } from "../app/pieces/Switch";
import { Row, SettingsSection } from "./rows";

const NOTIFY_ROWS: [NotifySwitch, string][] = [
  ["downloadDone", "Download finished"],
  ["downloadFailed", "Download failed"],
  ["newChapters", "New chapters in followed series"],
];

export function NotificationsSection() {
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
