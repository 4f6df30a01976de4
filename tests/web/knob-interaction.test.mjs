// The knob under the mouse: drag travel and clamping, Shift for fine control, wheel steps, double click to
// the default, the tick ring and the value tooltip.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openPage, sentEvents, clearSent, setNative, knobValue, filledTicks,
         dialCentre, dial, relayTraffic, approx } from "./page-harness.mjs";

let server, browser, shared;

before (async () => {
    server = await startServer();
    browser = await launchBrowser();
    shared = await openPage (browser, server, { initScripts: [[() => localStorage.setItem ("feedback.advancedMode", "1")]] });
});

after (async () => {
    await shared?.close();
    await browser?.close();
    await server?.close();
});

// Drags from the dial's centre by dy pixels (negative is up) in a few moves; `shift` holds Shift throughout.
async function drag (page, label, dy, { shift = false } = {})
{
    const { x, y } = await dialCentre (page, label);
    await page.mouse.move (x, y);
    if (shift)
        await page.keyboard.down ("Shift");
    await page.mouse.down();
    await page.mouse.move (x, y + dy / 2);
    await page.mouse.move (x, y + dy);
    await page.mouse.up();
    if (shift)
        await page.keyboard.up ("Shift");
}

test ("dragging sweeps the whole range in 180 px, 720 px with Shift, and stops at the ends", async () => {
    const cases = [
        { from: 0, dy: -90, shift: false, to: 0.5 },
        { from: 0, dy: -180, shift: false, to: 1 },
        { from: 0, dy: -300, shift: false, to: 1 },
        { from: 0.5, dy: 36, shift: false, to: 0.3 },
        { from: 0.5, dy: 300, shift: false, to: 0 },
        { from: 0, dy: -360, shift: true, to: 0.5 },
        { from: 0, dy: -720, shift: true, to: 1 },
        { from: 1, dy: 72, shift: true, to: 0.9 },
    ];
    const { page } = shared;
    for (const c of cases)
    {
        await setNative (page, "mix", c.from);
        await clearSent (page);
        await drag (page, "Mix", c.dy, { shift: c.shift });
        const traffic = relayTraffic (await sentEvents (page), "mix");
        const name = `from ${c.from} by ${c.dy} px${c.shift ? " with Shift" : ""}`;
        assert.deepEqual (traffic[0], ["sliderDragStarted"], name);
        assert.deepEqual (traffic[traffic.length - 1], ["sliderDragEnded"], name);
        const values = traffic.slice (1, -1);
        assert.equal (values.length, 2, `${name}: one value per move`);
        assert.ok (values.every (([type]) => type === "valueChanged"), name);
        approx (values[1][1], c.to, 1e-9, name);
        approx (await knobValue (page, "Mix"), c.to, 1e-9, `${name}: knob`);
    }
});

test ("pressing Shift in mid-drag rescales the whole travel since the press", async () => {
    const { page } = shared;
    await setNative (page, "feedback", 0);
    await clearSent (page);
    const { x, y } = await dialCentre (page, "Feedback");
    await page.mouse.move (x, y);
    await page.mouse.down();
    await page.mouse.move (x, y - 72);
    await page.keyboard.down ("Shift");
    await page.mouse.move (x + 1, y - 72);
    await page.keyboard.up ("Shift");
    await page.mouse.move (x, y - 72);
    await page.mouse.up();
    const values = relayTraffic (await sentEvents (page), "feedback").filter (([t]) => t === "valueChanged").map (([, v]) => v);
    assert.equal (values.length, 3);
    approx (values[0], 0.4, 1e-9, "plain");
    approx (values[1], 0.1, 1e-9, "with Shift");
    approx (values[2], 0.4, 1e-9, "Shift released");
});

test ("each wheel event moves one step from the current value and sends no gesture", async () => {
    const cases = [
        { from: 0.5, deltaY: 100, shift: false, to: 0.48 },
        { from: 0.5, deltaY: -100, shift: false, to: 0.52 },
        { from: 0.5, deltaY: -4000, shift: false, to: 0.52 },
        { from: 0.5, deltaY: 3, shift: false, to: 0.48 },
        { from: 0.503, deltaY: -100, shift: true, to: 0.51 },
        { from: 0.503, deltaY: 100, shift: true, to: 0.5 },
        { from: 1, deltaY: -100, shift: false, to: 1 },
        { from: 0, deltaY: 100, shift: false, to: 0 },
        { from: 0.37, deltaY: 0, shift: false, to: 0.37 },          // no vertical movement re-sends the value
    ];
    const { page } = shared;
    for (const c of cases)
    {
        await setNative (page, "growl", c.from);
        await clearSent (page);
        // Dispatched as a DOM event so the deltas reach the page exactly as given, Shift included.
        await dial (page, "Growl").evaluate ((element, { deltaY, shift }) => {
            element.dispatchEvent (new WheelEvent ("wheel", { deltaY, shiftKey: shift, bubbles: true, cancelable: true }));
        }, c);
        const name = `from ${c.from} deltaY ${c.deltaY}${c.shift ? " with Shift" : ""}`;
        const traffic = relayTraffic (await sentEvents (page), "growl");
        assert.equal (traffic.length, 1, name);
        assert.equal (traffic[0][0], "valueChanged", name);
        approx (traffic[0][1], c.to, 1e-9, name);
    }

    // Consecutive real wheel turns step from the value the previous one left.
    await setNative (page, "growl", 0.5);
    await clearSent (page);
    const { x, y } = await dialCentre (page, "Growl");
    await page.mouse.move (x, y);
    for (let i = 0; i < 3; ++i)
    {
        await page.mouse.wheel (0, -120);
        await page.waitForFunction ((n) => window.__fake.sent.length >= n, i + 1);
    }
    const values = relayTraffic (await sentEvents (page), "growl").map (([, v]) => v);
    assert.equal (values.length, 3);
    values.forEach ((v, i) => approx (v, 0.52 + 0.02 * i, 1e-9, `turn ${i + 1}`));
    assert.equal (await page.evaluate (() => window.scrollY), 0);
});

test ("double click does nothing but the first press until defaults arrive, then restores the default", async () => {
    const { page, close } = await openPage (browser, server, { backend: { answerDefaults: false } });
    await setNative (page, "attack", 3);
    await clearSent (page);
    const { x, y } = await dialCentre (page, "Attack");
    await page.mouse.dblclick (x, y);
    assert.deepEqual (relayTraffic (await sentEvents (page), "attack"), [["sliderDragStarted"], ["sliderDragEnded"]]);

    await page.evaluate (() => window.__fake.sendDefaults());
    const cases = [
        { relay: "attack", label: "Attack", away: 3, restores: 0.4 },
        { relay: "feedback", label: "Feedback", away: 0.9, restores: 0.5 },
        { relay: "wander", label: "Wander", away: 0, restores: 0.35 },
        { relay: "release", label: "Release", away: 6, restores: 1.2 },
    ];
    for (const c of cases)
    {
        await setNative (page, c.relay, c.away);
        await clearSent (page);
        const centre = await dialCentre (page, c.label);
        await page.mouse.dblclick (centre.x, centre.y);
        const traffic = relayTraffic (await sentEvents (page), c.relay);
        assert.deepEqual (traffic.map (([t]) => t), ["sliderDragStarted", "sliderDragEnded", "sliderDragStarted",
                                                     "valueChanged", "sliderDragEnded"], c.relay);
        approx (traffic[3][1], c.restores, 1e-9, `${c.relay} default`);
    }
    await close();
});

test ("a tick is filled when its position is at or below the value", async () => {
    const cases = [
        { value: 0, filled: 1 },
        { value: 1, filled: 28 },
        { value: 10 / 27, filled: 11 },
        { value: 10 / 27 - 1e-9, filled: 10 },
        { value: 0.5, filled: 14 },
        { value: 26 / 27, filled: 27 },
    ];
    const { page } = shared;
    for (const c of cases)
    {
        await setNative (page, "stability", c.value);
        const ticks = await filledTicks (page, "Stability");
        assert.equal (ticks.length, 28);
        const expected = Array.from ({ length: 28 }, (_, i) => i < c.filled);
        assert.deepEqual (ticks, expected, `value ${c.value}`);
    }
    const colours = await page.evaluate (() => {
        const unfilled = (label) => {
            const knob = [...document.querySelectorAll (".knob-label")].find ((e) => e.textContent === label).parentElement;
            return [...knob.querySelectorAll (".knob-ticks line")].map ((l) => l.getAttribute ("stroke")).pop();
        };
        return { small: unfilled ("Stability"), large: unfilled ("Feedback") };
    });
    await setNative (page, "feedback", 0.5);
    assert.deepEqual (colours, { small: "#5f5f5a", large: "#7a7a76" });
});

test ("the tooltip shows the value in the parameter's units while dragging and briefly after", async () => {
    const cases = [
        { relay: "mix", label: "Mix", value: 0.37, text: "37%" },
        { relay: "attack", label: "Attack", value: 1.46, text: "1.46 s" },
        { relay: "release", label: "Release", value: 0.05, text: "0.05 s" },
        { relay: "output", label: "Out Gain", value: -6, text: "-6.0 dB" },
        { relay: "sensitivity", label: "Sens", value: 1, text: "100%" },
    ];
    const { page } = shared;
    for (const c of cases)
    {
        await setNative (page, c.relay, c.value);
        const { x, y } = await dialCentre (page, c.label);
        await page.mouse.move (x, y);
        await page.mouse.down();
        const tooltip = dial (page, c.label).locator (".knob-tooltip");
        assert.equal (await tooltip.textContent(), c.text, c.relay);
        await page.mouse.up();
        assert.equal (await tooltip.count(), 1, `${c.relay}: still shown just after release`);
        await tooltip.waitFor ({ state: "detached", timeout: 30000 });
    }
});
