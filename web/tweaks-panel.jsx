// Tweaks panel: a floating panel of design controls for prototyping, opened by an edit-mode host that frames
// the page. Published on window; the page loads it as a "text/babel" script before its own.
(() => {
  const { useState, useEffect, useRef, useCallback } = React;

  const EDGE_MARGIN = 16;

  const __TWEAKS_STYLE = `
.twk-panel {
  position: fixed; right: 16px; bottom: 16px; z-index: 2147483646;
  width: 280px; max-height: calc(100vh - 32px);
  display: flex; flex-direction: column;
  background: rgba(250,249,247,.78); color: #29261b;
  -webkit-backdrop-filter: blur(24px) saturate(160%); backdrop-filter: blur(24px) saturate(160%);
  border: .5px solid rgba(255,255,255,.6); border-radius: 14px;
  box-shadow: 0 1px 0 rgba(255,255,255,.5) inset, 0 12px 40px rgba(0,0,0,.18), 0 0 0 .5px rgba(0,0,0,.08);
  font: 11.5px/1.4 ui-sans-serif,system-ui,-apple-system,sans-serif;
  overflow: hidden; text-transform: none; letter-spacing: normal;
}
.twk-hd {
  display: flex; align-items: center; justify-content: space-between;
  padding: 10px 8px 10px 14px; cursor: move; user-select: none; -webkit-user-select: none;
}
.twk-hd b { font-size: 12px; font-weight: 600; }
.twk-x {
  width: 22px; height: 22px; border-radius: 6px; border: 0; background: transparent;
  color: rgba(41,38,27,.55); font-size: 13px; line-height: 22px; text-align: center; cursor: pointer; padding: 0;
}
.twk-x:hover { background: rgba(41,38,27,.08); }
.twk-body {
  padding: 2px 14px 14px; display: flex; flex-direction: column; gap: 10px;
  overflow-y: auto; scrollbar-width: thin;
}
.twk-body::-webkit-scrollbar { width: 6px; }
.twk-body::-webkit-scrollbar-thumb { background: rgba(41,38,27,.2); border-radius: 3px; }
.twk-row { display: flex; flex-direction: column; gap: 5px; }
.twk-row-h { flex-direction: row; align-items: center; justify-content: space-between; gap: 10px; }
.twk-lbl { display: flex; justify-content: space-between; align-items: baseline; color: rgba(41,38,27,.72); }
.twk-lbl > span:first-child { font-weight: 500; }
.twk-val { color: rgba(41,38,27,.5); font-variant-numeric: tabular-nums; }
.twk-sect {
  font-size: 10px; font-weight: 600; letter-spacing: .06em; text-transform: uppercase;
  color: rgba(41,38,27,.45); margin-top: 10px;
}
.twk-body > .twk-sect:first-child { margin-top: 0; }
.twk-field {
  height: 26px; border-radius: 7px; border: .5px solid rgba(41,38,27,.14);
  background: rgba(255,255,255,.6); color: inherit; font: inherit; padding: 0 8px; width: 100%; outline: none;
}
.twk-field:focus { border-color: rgba(41,38,27,.35); background: rgba(255,255,255,.85); }
select.twk-field {
  -webkit-appearance: none; appearance: none; padding-right: 22px; cursor: pointer;
  background-image: linear-gradient(45deg, transparent 50%, rgba(41,38,27,.55) 50%),
                    linear-gradient(135deg, rgba(41,38,27,.55) 50%, transparent 50%);
  background-position: calc(100% - 12px) 11px, calc(100% - 8px) 11px;
  background-size: 4px 4px, 4px 4px; background-repeat: no-repeat;
}
.twk-slider { -webkit-appearance: none; appearance: none; width: 100%; height: 14px; background: transparent; margin: 0; }
.twk-slider::-webkit-slider-runnable-track { height: 4px; border-radius: 2px; background: rgba(41,38,27,.16); }
.twk-slider::-moz-range-track { height: 4px; border-radius: 2px; background: rgba(41,38,27,.16); }
.twk-slider::-webkit-slider-thumb {
  -webkit-appearance: none; width: 14px; height: 14px; margin-top: -5px; border-radius: 50%;
  background: #fff; box-shadow: 0 1px 3px rgba(0,0,0,.3), 0 0 0 .5px rgba(0,0,0,.1);
}
.twk-slider::-moz-range-thumb {
  width: 14px; height: 14px; border: 0; border-radius: 50%;
  background: #fff; box-shadow: 0 1px 3px rgba(0,0,0,.3), 0 0 0 .5px rgba(0,0,0,.1);
}
.twk-seg {
  position: relative; display: flex; padding: 2px; border-radius: 8px;
  background: rgba(41,38,27,.08); user-select: none; -webkit-user-select: none; touch-action: none;
}
.twk-seg-thumb {
  position: absolute; top: 2px; bottom: 2px; border-radius: 6px; background: #fff;
  box-shadow: 0 1px 2px rgba(0,0,0,.15); transition: left .15s ease;
}
.twk-seg.dragging .twk-seg-thumb { transition: none; }
.twk-seg button {
  position: relative; flex: 1; height: 22px; border: 0; background: transparent; color: inherit;
  font: inherit; cursor: pointer; z-index: 1;
}
.twk-toggle {
  position: relative; width: 32px; height: 18px; border-radius: 9px; border: 0; padding: 0; cursor: pointer;
  background: rgba(41,38,27,.2); transition: background .15s; flex: none;
}
.twk-toggle[data-on="1"] { background: #34c759; }
.twk-toggle::after {
  content: ""; position: absolute; top: 2px; left: 2px; width: 14px; height: 14px; border-radius: 50%;
  background: #fff; box-shadow: 0 1px 2px rgba(0,0,0,.25); transition: transform .15s;
}
.twk-toggle[data-on="1"]::after { transform: translateX(14px); }
.twk-num { display: flex; align-items: center; gap: 6px; }
.twk-num-lbl { cursor: ew-resize; user-select: none; -webkit-user-select: none; touch-action: none; }
.twk-num .twk-field { flex: 1; }
.twk-num-unit { color: rgba(41,38,27,.5); }
.twk-btn {
  height: 26px; border-radius: 7px; border: 0; padding: 0 12px; cursor: pointer; font: inherit; font-weight: 500;
  background: rgba(0,0,0,.78); color: #fff;
}
.twk-btn.secondary { background: rgba(255,255,255,.7); color: #29261b; box-shadow: 0 0 0 .5px rgba(41,38,27,.18) inset; }
.twk-swatch { width: 56px; height: 22px; border-radius: 6px; border: .5px solid rgba(41,38,27,.18); padding: 0; cursor: pointer; background: none; }
.twk-swatch::-webkit-color-swatch-wrapper { padding: 2px; }
.twk-swatch::-webkit-color-swatch { border: 0; border-radius: 4px; }
`;

  // Inside the plug-in the page is the top-level document, so this posts to its own window, where nothing
  // listens for these types.
  function postToHost(message) {
    try {
      window.parent.postMessage(message, "*");
    } catch (e) {
      // An edit that cannot be cloned is simply not reported.
    }
  }

  // Only the window that frames the page may open or close the panel.
  function isFromFramingHost(event) {
    return window.parent !== window && event.source === window.parent;
  }

  function useTweaks(defaults) {
    const [values, setValues] = useState(defaults);
    const setTweak = useCallback((keyOrEdits, value) => {
      const edits = keyOrEdits !== null && typeof keyOrEdits === "object" ? { ...keyOrEdits } : { [keyOrEdits]: value };
      setValues((previous) => ({ ...previous, ...edits }));
      postToHost({ type: "__edit_mode_set_keys", edits });
    }, []);
    return [values, setTweak];
  }

  function clampOffset(offset, windowSize, panelSize) {
    const upper = Math.max(EDGE_MARGIN, windowSize - panelSize - EDGE_MARGIN);
    return Math.min(upper, Math.max(EDGE_MARGIN, offset));
  }

  function TweaksPanel({ title = "Tweaks", children }) {
    const [open, setOpen] = useState(false);
    const panelRef = useRef(null);
    const offsetRef = useRef({ right: EDGE_MARGIN, bottom: EDGE_MARGIN });

    // The listener goes in before the announcement, so a host that activates at once is heard.
    useEffect(() => {
      const onMessage = (event) => {
        const type = event.data && event.data.type;
        if (!type || !isFromFramingHost(event))
          return;
        if (type === "__activate_edit_mode")
          setOpen(true);
        else if (type === "__deactivate_edit_mode")
          setOpen(false);
      };
      window.addEventListener("message", onMessage);
      postToHost({ type: "__edit_mode_available" });
      return () => window.removeEventListener("message", onMessage);
    }, []);

    const applyClamp = useCallback(() => {
      const panel = panelRef.current;
      if (!panel)
        return;
      const offset = offsetRef.current;
      offset.right = clampOffset(offset.right, window.innerWidth, panel.offsetWidth);
      offset.bottom = clampOffset(offset.bottom, window.innerHeight, panel.offsetHeight);
      panel.style.right = offset.right + "px";
      panel.style.bottom = offset.bottom + "px";
    }, []);

    useEffect(() => {
      if (!open)
        return undefined;
      applyClamp();
      if (typeof ResizeObserver !== "undefined") {
        const observer = new ResizeObserver(() => applyClamp());
        observer.observe(document.documentElement);
        return () => observer.disconnect();
      }
      window.addEventListener("resize", applyClamp);
      return () => window.removeEventListener("resize", applyClamp);
    }, [open, applyClamp]);

    const onHeaderMouseDown = (event) => {
      const panel = panelRef.current;
      if (!panel || event.target.closest(".twk-x"))
        return;
      event.preventDefault();
      const rect = panel.getBoundingClientRect();
      const startRight = window.innerWidth - rect.right;
      const startBottom = window.innerHeight - rect.bottom;
      const startX = event.clientX;
      const startY = event.clientY;
      const onMove = (moveEvent) => {
        offsetRef.current.right = startRight - (moveEvent.clientX - startX);
        offsetRef.current.bottom = startBottom - (moveEvent.clientY - startY);
        applyClamp();
      };
      const onUp = () => {
        window.removeEventListener("mousemove", onMove);
        window.removeEventListener("mouseup", onUp);
      };
      window.addEventListener("mousemove", onMove);
      window.addEventListener("mouseup", onUp);
    };

    const dismiss = () => {
      setOpen(false);
      postToHost({ type: "__edit_mode_dismissed" });
    };

    if (!open)
      return null;

    return (
      <React.Fragment>
        <style>{__TWEAKS_STYLE}</style>
        <div className="twk-panel" data-noncommentable="" ref={panelRef}
             style={{ right: offsetRef.current.right, bottom: offsetRef.current.bottom }}>
          <div className="twk-hd" onMouseDown={onHeaderMouseDown}>
            <b>{title}</b>
            <button type="button" className="twk-x" aria-label="Close tweaks" onClick={dismiss}>&#10005;</button>
          </div>
          <div className="twk-body">{children}</div>
        </div>
      </React.Fragment>
    );
  }

  function TweakSection({ label, children }) {
    return (
      <React.Fragment>
        <div className="twk-sect">{label}</div>
        {children}
      </React.Fragment>
    );
  }

  function TweakRow({ label, value, children, inline = false }) {
    return (
      <div className={inline ? "twk-row twk-row-h" : "twk-row"}>
        <div className="twk-lbl">
          <span>{label}</span>
          {value !== undefined && value !== null ? <span className="twk-val">{value}</span> : null}
        </div>
        {children}
      </div>
    );
  }

  function TweakSlider({ label, value, min = 0, max = 100, step = 1, unit = "", onChange }) {
    return (
      <TweakRow label={label} value={`${value}${unit}`}>
        <input type="range" className="twk-slider" min={min} max={max} step={step} value={value}
               onChange={(event) => onChange && onChange(Number(event.target.value))} />
      </TweakRow>
    );
  }

  function TweakToggle({ label, value, onChange }) {
    return (
      <TweakRow label={label} inline>
        <button type="button" role="switch" aria-checked={!!value} className="twk-toggle" data-on={value ? "1" : "0"}
                onClick={() => onChange && onChange(!value)} />
      </TweakRow>
    );
  }

  function normaliseOptions(options) {
    return (options || []).map((option) =>
      option !== null && typeof option === "object" ? { value: option.value, label: option.label ?? String(option.value) }
                                                    : { value: option, label: String(option) });
  }

  function TweakRadio({ label, value, options, onChange }) {
    const items = normaliseOptions(options);
    const count = Math.max(1, items.length);
    const found = items.findIndex((item) => item.value === value);
    const index = found < 0 ? 0 : found;
    const trackRef = useRef(null);
    const valueRef = useRef(value);
    valueRef.current = value;
    const [dragging, setDragging] = useState(false);

    const pickAt = (clientX) => {
      const track = trackRef.current;
      if (!track || items.length === 0)
        return;
      const rect = track.getBoundingClientRect();
      const raw = Math.floor(((clientX - rect.left - 2) / (rect.width - 4)) * items.length);
      const picked = items[Math.min(items.length - 1, Math.max(0, raw))].value;
      if (picked !== valueRef.current) {
        valueRef.current = picked;
        if (onChange)
          onChange(picked);
      }
    };

    const onPointerDown = (event) => {
      event.preventDefault();
      setDragging(true);
      pickAt(event.clientX);
      const onMove = (moveEvent) => pickAt(moveEvent.clientX);
      const onUp = () => {
        setDragging(false);
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
      };
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
    };

    return (
      <TweakRow label={label}>
        <div className={dragging ? "twk-seg dragging" : "twk-seg"} ref={trackRef} onPointerDown={onPointerDown}>
          <div className="twk-seg-thumb"
               style={{ left: `calc(2px + ${index} * (100% - 4px) / ${count})`, width: `calc((100% - 4px) / ${count})` }} />
          {items.map((item) => (
            <button type="button" key={String(item.value)} tabIndex={-1}>{item.label}</button>
          ))}
        </div>
      </TweakRow>
    );
  }

  function TweakSelect({ label, value, options, onChange }) {
    const items = normaliseOptions(options);
    const selected = items.findIndex((item) => item.value === value);
    return (
      <TweakRow label={label}>
        <select className="twk-field" value={selected < 0 ? "" : String(selected)}
                onChange={(event) => {
                  const item = items[Number(event.target.value)];
                  if (item && onChange)
                    onChange(item.value);
                }}>
          {items.map((item, i) => <option key={i} value={String(i)}>{item.label}</option>)}
        </select>
      </TweakRow>
    );
  }

  function TweakText({ label, value, placeholder, onChange }) {
    return (
      <TweakRow label={label}>
        <input type="text" className="twk-field" value={value ?? ""} placeholder={placeholder}
               onChange={(event) => onChange && onChange(event.target.value)} />
      </TweakRow>
    );
  }

  function decimalsOf(step) {
    const text = String(step);
    const point = text.indexOf(".");
    return point < 0 ? 0 : text.length - point - 1;
  }

  function clampToBounds(value, min, max) {
    let v = value;
    if (min !== undefined && min !== null)
      v = Math.max(min, v);
    if (max !== undefined && max !== null)
      v = Math.min(max, v);
    return v;
  }

  function TweakNumber({ label, value, min, max, step = 1, unit = "", onChange }) {
    const onScrubStart = (event) => {
      event.preventDefault();
      const startX = event.clientX;
      const startValue = Number(value) || 0;
      const decimals = decimalsOf(step);
      const onMove = (moveEvent) => {
        const raw = startValue + (moveEvent.clientX - startX) * step;
        const snapped = Number((Math.round(raw / step) * step).toFixed(decimals));
        if (onChange)
          onChange(clampToBounds(snapped, min, max));
      };
      const onUp = () => {
        window.removeEventListener("pointermove", onMove);
        window.removeEventListener("pointerup", onUp);
      };
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
    };

    return (
      <div className="twk-row twk-num">
        <span className="twk-lbl twk-num-lbl" onPointerDown={onScrubStart}>{label}</span>
        <input type="number" className="twk-field" value={value} min={min} max={max} step={step}
               onChange={(event) => {
                 const typed = Number(event.target.value);
                 if (event.target.value !== "" && Number.isFinite(typed) && onChange)
                   onChange(clampToBounds(typed, min, max));
               }} />
        {unit ? <span className="twk-num-unit">{unit}</span> : null}
      </div>
    );
  }

  function TweakColor({ label, value, onChange }) {
    return (
      <TweakRow label={label} inline>
        <input type="color" className="twk-swatch" value={value}
               onChange={(event) => onChange && onChange(event.target.value)} />
      </TweakRow>
    );
  }

  function TweakButton({ label, onClick, secondary = false }) {
    return (
      <button type="button" className={secondary ? "twk-btn secondary" : "twk-btn"} onClick={onClick}>{label}</button>
    );
  }

  Object.assign(window, {
    useTweaks,
    TweaksPanel,
    TweakSection,
    TweakRow,
    TweakSlider,
    TweakToggle,
    TweakRadio,
    TweakSelect,
    TweakText,
    TweakNumber,
    TweakColor,
    TweakButton,
  });
})();
