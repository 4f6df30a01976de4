// The tweaks panel and its edit-mode host: announcements, activation only from the framing parent, edits
// reported to the host, and the panel's own controls.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openPage } from "./page-harness.mjs";

// A stand-in for the prototyping host: it frames the page and records what the page tells it. With ?auto it
// activates edit mode the moment the page announces itself.
const HOST_PAGE = `<!DOCTYPE html>
<html><body style="margin:0">
<script>
  window.received = [];
  const auto = new URLSearchParams (location.search).has ("auto");
  window.addEventListener ("message", (event) => {
    const app = document.getElementById ("app").contentWindow;
    if (event.source !== app)
      return;
    received.push (event.data);
    if (auto && event.data && event.data.type === "__edit_mode_available")
      app.postMessage ({ type: "__activate_edit_mode" }, "*");
  });
</script>
<iframe id="app" src="APP_URL" style="width:900px;height:640px;border:0;display:block"></iframe>
<iframe id="sibling" src="about:blank" style="width:10px;height:10px;border:0"></iframe>
</body></html>`;

// The module on its own, for the controls and the hook.
const FIXTURE_PAGE = `<!DOCTYPE html>
<html><head>
<script src="react.production.min.js"></script>
<script src="react-dom.production.min.js"></script>
<script src="babel.min.js"></script>
<script type="text/babel" data-presets="react" src="tweaks-panel.jsx"></script>
</head><body style="margin:0">
<div id="root"></div>
<script type="text/babel" data-presets="react">
  window.seenEdits = [];
  window.addEventListener ("message", (event) => {
    if (event.data && event.data.type === "__edit_mode_set_keys")
      seenEdits.push (event.data.edits);
  });
  function Fixture() {
    const [values, setTweak] = useTweaks ({ mode: "a", amount: 1.0 });
    window.setTweak = setTweak;
    window.currentValues = values;
    return (
      <div>
        <div id="seg" style={{ width: 100 }}>
          <TweakRadio label="Mode" value={values.mode} options={["a", "b", "c"]} onChange={(v) => setTweak ("mode", v)} />
        </div>
        <div id="num" style={{ width: 240, marginTop: 20 }}>
          <TweakNumber label="Amount" value={values.amount} min={0} max={2} step={0.1} onChange={(v) => setTweak ("amount", v)} />
        </div>
      </div>
    );
  }
  ReactDOM.createRoot (document.getElementById ("root")).render (<Fixture />);
</script>
</body></html>`;

let server, otherServer, browser;

before (async () => {
    const pages = { "/__fixture.html": FIXTURE_PAGE };
    server = await startServer (pages);
    pages["/__host.html"] = HOST_PAGE.replace ("APP_URL", server.url ("/"));
    otherServer = await startServer (pages);
    browser = await launchBrowser();
});

after (async () => {
    await browser?.close();
    await otherServer?.close();
    await server?.close();
});

// The host is served from the page's own server, or from a second one on another port (another origin).
async function openHosted ({ auto = false, crossOrigin = false } = {})
{
    const context = await browser.newContext ({ viewport: { width: 900, height: 660 } });
    const page = await context.newPage();
    const hostPath = "/__host.html" + (auto ? "?auto" : "");
    await page.goto ((crossOrigin ? otherServer : server).url (hostPath));
    const frame = await (await page.waitForSelector ("#app")).contentFrame();
    await frame.waitForSelector (".brushed-panel");
    // The announcement follows the first render.
    await page.waitForFunction (() => window.received.length > 0);
    return { page, frame, close: () => context.close() };
}

// Resolves once every message posted to the frame before now has been handled.
async function settle (frame)
{
    await frame.evaluate (() => new Promise ((done) => {
        const onMessage = (event) => {
            if (event.data === "__settled") {
                window.removeEventListener ("message", onMessage);
                done();
            }
        };
        window.addEventListener ("message", onMessage);
        window.postMessage ("__settled", "*");
    }));
}

const panelOpen = async (frame) => (await frame.locator (".twk-panel").count()) === 1;

test ("an activation sent in reply to the announcement opens the panel", async () => {
    const { page, frame, close } = await openHosted ({ auto: true });
    await frame.waitForSelector (".twk-panel");
    assert.deepEqual (await page.evaluate (() => window.received), [{ type: "__edit_mode_available" }]);
    assert.equal (await frame.locator (".twk-hd b").textContent(), "Tweaks");
    assert.equal (await frame.locator (".twk-sect").textContent(), "Knobs");
    assert.equal (await frame.locator (".twk-panel").getAttribute ("data-noncommentable"), "");

    // Knob Size goes to the host as an edit and resizes the knobs.
    await frame.locator (".twk-slider").fill ("60");
    // Messages to the host arrive asynchronously.
    await page.waitForFunction (() => window.received.length > 1);
    assert.deepEqual (await page.evaluate (() => window.received.slice (1)),
                      [{ type: "__edit_mode_set_keys", edits: { knobSize: 60 } }]);
    const sizes = await frame.locator (".knob-dial").evaluateAll ((dials) => dials.map ((d) => d.getBoundingClientRect().width));
    assert.deepEqual (sizes, [88, 60, 60, 60, 60, 60]);

    // Off and on again from the host, then dismissed from the panel.
    await page.evaluate (() => document.getElementById ("app").contentWindow.postMessage ({ type: "__deactivate_edit_mode" }, "*"));
    await frame.locator (".twk-panel").waitFor ({ state: "detached" });
    await page.evaluate (() => document.getElementById ("app").contentWindow.postMessage ({ type: "__activate_edit_mode" }, "*"));
    await frame.locator (".twk-panel").waitFor();
    await frame.getByRole ("button", { name: "Close tweaks" }).click();
    assert.equal (await panelOpen (frame), false);
    await page.waitForFunction (() => window.received.some ((message) => message.type === "__edit_mode_dismissed"));
    assert.deepEqual (await page.evaluate (() => window.received.at (-1)), { type: "__edit_mode_dismissed" });
    await close();
});

test ("only the framing parent can open the panel", async () => {
    const { page, frame, close } = await openHosted();
    const ignored = [
        ["the page posting to itself",
         () => frame.evaluate (() => window.postMessage ({ type: "__activate_edit_mode" }, "*"))],
        ["a sibling frame",
         () => page.evaluate (() => document.getElementById ("sibling").contentWindow.eval (
             "parent.document.getElementById('app').contentWindow.postMessage({ type: '__activate_edit_mode' }, '*')"))],
        ["a message without data", () => page.evaluate (() => document.getElementById ("app").contentWindow.postMessage (null, "*"))],
        ["a message without a type", () => page.evaluate (() => document.getElementById ("app").contentWindow.postMessage ({ kind: "__activate_edit_mode" }, "*"))],
    ];
    for (const [name, send] of ignored)
    {
        await send();
        await settle (frame);
        assert.equal (await panelOpen (frame), false, name);
    }
    await page.evaluate (() => document.getElementById ("app").contentWindow.postMessage ({ type: "__activate_edit_mode" }, "*"));
    await frame.locator (".twk-panel").waitFor();
    // A sibling cannot close it either.
    await page.evaluate (() => document.getElementById ("sibling").contentWindow.eval (
        "parent.document.getElementById('app').contentWindow.postMessage({ type: '__deactivate_edit_mode' }, '*')"));
    await settle (frame);
    assert.equal (await panelOpen (frame), true);
    await close();
});

test ("a host on another origin hears the announcement and can activate", async () => {
    const { page, frame, close } = await openHosted ({ auto: true, crossOrigin: true });
    await frame.waitForSelector (".twk-panel");
    assert.deepEqual (await page.evaluate (() => window.received), [{ type: "__edit_mode_available" }]);
    await close();
});

test ("as the top-level document the page announces to itself and never opens", async () => {
    const recordOwnMessages = () => {
        window.ownMessages = [];
        window.addEventListener ("message", (event) => {
            if (event.source === window && event.data && event.data.type)
                window.ownMessages.push (event.data.type);
        });
    };
    const { page, errors, close } = await openPage (browser, server, { initScripts: [[recordOwnMessages]] });
    await page.waitForFunction (() => window.ownMessages.length > 0);
    await page.evaluate (() => window.postMessage ({ type: "__activate_edit_mode" }, "*"));
    await settle (page.mainFrame());
    assert.deepEqual (await page.evaluate (() => window.ownMessages), ["__edit_mode_available", "__activate_edit_mode"]);
    assert.equal (await page.locator (".twk-panel").count(), 0);
    assert.deepEqual (errors, []);
    await close();
});

test ("the hook reports exactly the edits made, and the controls pick, scrub and clamp", async () => {
    const context = await browser.newContext ({ viewport: { width: 400, height: 300 } });
    const page = await context.newPage();
    await page.goto (server.url ("/__fixture.html"));
    await page.waitForSelector ("#seg .twk-seg");

    await page.evaluate (() => window.setTweak ("knobSize", 60));
    await page.evaluate (() => window.setTweak ({ knobSize: 44, accentColor: "#123456" }));
    await page.waitForFunction (() => window.seenEdits.length === 2);
    assert.deepEqual (await page.evaluate (() => window.seenEdits),
                      [{ knobSize: 60 }, { knobSize: 44, accentColor: "#123456" }]);
    assert.deepEqual (await page.evaluate (() => window.currentValues),
                      { mode: "a", amount: 1, knobSize: 44, accentColor: "#123456" });

    // Three options on a 100 px track: a press halfway picks the middle one; moves only report changes.
    const track = await page.locator ("#seg .twk-seg").boundingBox();
    assert.equal (track.width, 100);
    const y = track.y + track.height / 2;
    await page.evaluate (() => { window.seenEdits.length = 0; });
    await page.mouse.move (track.x + 50, y);
    await page.mouse.down();
    await page.mouse.move (track.x + 60, y);
    await page.mouse.move (track.x + 99, y);
    await page.mouse.move (track.x + 120, y);
    await page.mouse.up();
    await page.mouse.move (track.x + 10, y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction (() => window.seenEdits.length >= 3);
    assert.deepEqual (await page.evaluate (() => window.seenEdits), [{ mode: "b" }, { mode: "c" }, { mode: "a" }]);

    // Scrubbing the number's label: 7 px right of 1.0 with step 0.1 is 1.7; far right stops at the maximum.
    await page.evaluate (() => { window.seenEdits.length = 0; });
    const label = await page.locator ("#num .twk-num-lbl").boundingBox();
    const lx = label.x + 5, ly = label.y + label.height / 2;
    await page.mouse.move (lx, ly);
    await page.mouse.down();
    await page.mouse.move (lx + 7, ly);
    await page.mouse.move (lx + 40, ly);
    await page.mouse.up();
    await page.waitForFunction (() => window.seenEdits.length >= 2);
    assert.deepEqual (await page.evaluate (() => window.seenEdits), [{ amount: 1.7 }, { amount: 2 }]);
    await context.close();
});
