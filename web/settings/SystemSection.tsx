// Settings: the system (tray, autostart, keeping awake).
import { useEffect, useRef, useState } from "react";
import { inDesktop } from "../app/bridge/bridge";
import { setCloseToTray } from "../app/bridge/commands";
import { keepAwakeActive, keepAwakeSetting, setKeepAwake } from "../app/bridge/jobs";
import { Switch } from "../app/pieces/Switch";
import * as autostart from "../app/plugins/autostart";
import { Row, SettingsSection } from "./rows";
import { FlagRow } from "./storedRows";

export function SystemSection() {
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
