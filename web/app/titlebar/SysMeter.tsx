// The meter in the title bar: two gauges (CPU, RAM) and the per-process panel below them.
import { useEffect, useRef, useState } from "react";

import { onAppEvent } from "../bridge/appEvents";
import type { SysStats } from "../bridge/commands";
import { useDismiss } from "../pieces/dialogs";
import {
  formatMemory,
  formatPercent,
  meterView,
  processLabel,
  startMeterPolling,
  sysMeterOn,
} from "./sysMeter";

export function SysMeter() {
  const [on, setOn] = useState(sysMeterOn);
  const [snapshot, setSnapshot] = useState<SysStats | null>(null);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => onAppEvent("kavrel:sys-meter-changed", () => setOn(sysMeterOn())), []);
  useEffect(() => (on ? startMeterPolling(setSnapshot) : undefined), [on]);
  useDismiss(open, box, () => setOpen(false));
  if (!on || !snapshot) return null;
  const v = meterView(snapshot);
  const counted = snapshot.processes.filter((p) => p.counted);
  const others = snapshot.processes.filter((p) => !p.counted);
  const row = (p: SysStats["processes"][number]) => {
    const l = processLabel(p);
    return (
      <div key={p.pid} className="sm-row">
        <div className="sm-who">
          <span className="sm-label">{l.label}</span>
          <span className="sm-desc">{l.description}</span>
        </div>
        <span className="sm-fig">{formatPercent(p.cpu)}</span>
        <span className="sm-fig">{formatMemory(p.memory)}</span>
      </div>
    );
  };
  return (
    <div className="sm" ref={box}>
      <button
        type="button"
        className="sm-btn"
        title={open ? undefined : v.lines.join("\n")}
        aria-label={v.lines.join(". ")}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className={"sm-gauge" + (v.cpuHot ? " hot" : "")}>
          <span className="sm-name">CPU</span>
          <span className="sm-value">{v.cpuText}</span>
          <span className="sm-bar">
            <span style={{ width: `${v.cpuBar}%` }} />
          </span>
        </span>
        <span className={"sm-gauge" + (v.memoryHot ? " hot" : "")}>
          <span className="sm-name">RAM</span>
          <span className="sm-value">{v.memoryText}</span>
          <span className="sm-bar">
            <span style={{ width: `${v.memoryBar}%` }} />
          </span>
        </span>
      </button>
      {open && (
        <div
          className="sm-panel kav-pop"
          data-state="open"
          role="dialog"
          aria-label="Resource use by process"
        >
          <div className="sm-head">
            <span>In the meter</span>
            <span>
              {formatPercent(snapshot.app_cpu)} · {formatMemory(snapshot.app_memory)}
            </span>
          </div>
          {counted.map(row)}
          {others.length > 0 && (
            <>
              <div className="sm-head">
                <span>Also Kavrel, not in the meter</span>
                <span>{formatMemory(others.reduce((n, p) => n + p.memory, 0))}</span>
              </div>
              {others.map(row)}
            </>
          )}
          <div className="sm-foot">
            This computer: {formatMemory(snapshot.sys_memory_used)} of{" "}
            {formatMemory(snapshot.sys_memory_total)} in use · {formatPercent(snapshot.sys_cpu)} CPU
          </div>
        </div>
      )}
    </div>
  );
}
