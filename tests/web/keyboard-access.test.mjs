// The panel without a mouse: names, ranges and value texts in the accessibility tree, the tab order, keys on
// the knobs and the harmonic selector (each press one gesture on the relay), the keyboard-only focus ring, the
// about box and the status announcements.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openPage, sentEvents, clearSent, setNative, emitToPage, relayTraffic,
         accessibilityTree, focused, waitFor, approx, dialCentre, HARMONIC_CHOICES } from "./page-harness.mjs";

const ADVANCED = [[() => localStorage.setItem ("feedback.advancedMode", "1")]];

// Advanced mode, in panel order: relay, accessible name, value text of the default value.
const PANEL_SLIDERS = [
    ["sensitivity", "Sensitivity", "0.60"],
    ["stability", "Stability", "0.50"],
    ["feedback", "Feedback Amount", "0.50"],
    ["growl", "Growl", "0.35"],
    ["wander", "Wander", "0.35"],
    ["attack", "Attack", "0.40 s"],
    ["release", "Release", "1.20 s"],
    ["mix", "Mix", "0.50"],
    ["output", "Output Gain", "0.0 dB"],
];

const RANGES = {
    sensitivity: [0, 1], stability: [0, 1], feedback: [0, 1], growl: [0, 1], wander: [0, 1],
    attack: [0.05, 8], release: [0.05, 6], mix: [0, 1], output: [-18, 6],
};

let server, browser, shared;

before (async () => {
    server = await startServer();
    browser = await launchBrowser();
    shared = await openPage (browser, server, { initScripts: ADVANCED });
});

after (async () => {
    await shared?.close();
    await browser?.close();
    await server?.close();
});

const sliders = (tree) => tree.filter ((n) => n.role === "slider");
const radios = (tree) => tree.filter ((n) => n.role === "radio");

// Chromium keeps range values in single precision.
const FLOAT_TOLERANCE = 1e-6;

test ("the accessibility tree names the nine sliders and the harmonic radio group, with ranges and host value texts", async () => {
    const { page } = shared;
    const tree = await accessibilityTree (page);

    const found = sliders (tree);
    assert.deepEqual (found.map ((n) => n.name), PANEL_SLIDERS.map (([, name]) => name));
    for (const [relay, name, text] of PANEL_SLIDERS)
    {
        const node = found.find ((n) => n.name === name);
        approx (node.props.valuemin, RANGES[relay][0], FLOAT_TOLERANCE, `${name} minimum`);
        approx (node.props.valuemax, RANGES[relay][1], FLOAT_TOLERANCE, `${name} maximum`);
        assert.equal (node.props.focusable, true, `${name} focusable`);
        assert.equal (node.valueText, text, `${name} value text`);
    }

    const groups = tree.filter ((n) => n.role === "radiogroup");
    assert.deepEqual (groups.map ((n) => n.name), ["Harmonic Mode"]);
    assert.deepEqual (radios (tree).map ((n) => n.name), HARMONIC_CHOICES);
    assert.deepEqual (radios (tree).filter ((n) => n.checked === "true").map ((n) => n.name), ["Natural"]);

    // The drop-down serves the mouse only; assistive technology sees the radio group alone.
    assert.equal (tree.filter ((n) => n.role === "combobox" || n.role === "listbox").length, 0);
    assert.equal (tree.filter ((n) => n.role === "switch" && n.name === "Advanced controls").length, 1);
    assert.equal (tree.filter ((n) => n.role === "button" && n.name === "About Tolvane v1.0.0").length, 1);
});

test ("value texts follow the parameter in its own units and the host's precision", async () => {
    const cases = [
        ["attack", 1.46, "Attack", "1.46 s"],
        ["attack", 8, "Attack", "8.00 s"],
        ["release", 0.05000000074505806, "Release", "0.05 s"],
        ["output", -3, "Output Gain", "-3.0 dB"],
        ["output", -3.0999999046325684, "Output Gain", "-3.1 dB"],
        ["output", -18, "Output Gain", "-18.0 dB"],
        ["output", 6, "Output Gain", "6.0 dB"],
        ["mix", 0.07000000029802322, "Mix", "0.07"],
        ["mix", 1, "Mix", "1.00"],
        ["feedback", 0, "Feedback Amount", "0.00"],
    ];
    const { page } = shared;
    for (const [relay, value, name, text] of cases)
    {
        await setNative (page, relay, value);
        const node = sliders (await accessibilityTree (page)).find ((n) => n.name === name);
        assert.equal (node.valueText, text, `${relay} at ${value}`);
        approx (node.value, value, Math.abs (value) * FLOAT_TOLERANCE + FLOAT_TOLERANCE, `${relay} at ${value}: value`);
    }

    await emitToPage (page, "__juce__comboBoxharmonic", { eventType: "valueChanged", value: 2 / 3 });
    const checked = radios (await accessibilityTree (page)).filter ((n) => n.checked === "true");
    assert.deepEqual (checked.map ((n) => n.name), ["Octave"]);

    for (const [relay, , text] of PANEL_SLIDERS)
        await setNative (page, relay, Number.parseFloat (text));
    await emitToPage (page, "__juce__comboBoxharmonic", { eventType: "valueChanged", value: 0 });
});

test ("without a native side every control is still named, by its knob's label", async () => {
    const { page, close } = await openPage (browser, server, { backend: false });
    const tree = await accessibilityTree (page);
    assert.deepEqual (sliders (tree).map ((n) => n.name), ["Feedback", "Growl", "Wander", "Attack", "Release", "Mix"]);
    assert.ok (sliders (tree).every ((n) => n.valueText === "0%"), "value texts");
    assert.deepEqual (tree.filter ((n) => n.role === "radiogroup").map ((n) => n.name), ["Harmonic Mode"]);
    await close();
});

// Presses Tab until `name` has the focus (at most once around the panel).
async function tabTo (page, name)
{
    for (let i = 0; i < 16 && (await focused (page)) !== name; ++i)
        await page.keyboard.press ("Tab");
    assert.equal (await focused (page), name);
}

// Presses `key` count times and returns the names focused after each press.
async function walk (page, key, count)
{
    const names = [];
    for (let i = 0; i < count; ++i)
    {
        await page.keyboard.press (key);
        names.push (await focused (page));
    }
    return names;
}

test ("Tab and Shift+Tab go round the controls in panel order, from the first wherever a click left off", async () => {
    const after = ["Natural", "Advanced controls", "About Tolvane v1.0.0"];
    const modes = [
        [[], ["Feedback Amount", "Growl", "Wander", "Attack", "Release", "Mix", ...after]],
        [ADVANCED, [...PANEL_SLIDERS.map (([, name]) => name), ...after]],
    ];
    for (const [initScripts, order] of modes)
    {
        const { page, close } = await openPage (browser, server, { initScripts });
        assert.deepEqual (await walk (page, "Tab", order.length + 1), [...order, order[0]], "forwards, round");
        assert.deepEqual (await walk (page, "Shift+Tab", order.length), [...order].reverse(), "backwards, round");

        // A click on the bare panel, past some controls, leaves nothing focused: Tab starts at the first.
        for (const [x, y, key, expected] of [[450, 30, "Tab", order[0]], [600, 380, "Tab", order[0]],
                                             [450, 30, "Shift+Tab", order.at (-1)]])
        {
            await page.mouse.click (x, y);
            assert.equal (await focused (page), "BODY");
            await page.keyboard.press (key);
            assert.equal (await focused (page), expected, `${key} after a click at ${x}, ${y}`);
        }
        await close();
    }
});

test ("keys move a knob by its step, a tenth of the dial and to its ends, each press one gesture", async () => {
    // relay, knob label, value before, key, value sent (null: nothing is sent)
    const cases = [
        ["mix", "Mix", 0.5, "ArrowUp", 0.51],
        ["mix", "Mix", 0.5, "ArrowRight", 0.51],
        ["mix", "Mix", 0.5, "ArrowDown", 0.49],
        ["mix", "Mix", 0.5, "ArrowLeft", 0.49],
        ["mix", "Mix", 0.5099999904632568, "ArrowUp", 0.52],
        ["mix", "Mix", 0.5, "Shift+ArrowUp", 0.51],          // a tenth of a step rounds up to the step
        ["mix", "Mix", 0.5, "PageUp", 0.6],
        ["mix", "Mix", 0.5, "PageDown", 0.4],
        ["mix", "Mix", 0.95, "PageUp", 1],
        ["mix", "Mix", 1, "ArrowUp", null],
        ["mix", "Mix", 0, "ArrowDown", null],
        ["mix", "Mix", 0.3, "Home", 0],
        ["mix", "Mix", 0.3, "End", 1],
        ["attack", "Attack", 0.05000000074505806, "ArrowUp", 0.06],
        ["attack", "Attack", 0.05, "PageUp", 0.08],         // normalised 0.1 on the skewed range
        ["attack", "Attack", 1.46, "PageDown", 0.86],       // normalised 0.5007 down to 0.4007
        ["attack", "Attack", 8, "End", null],
        ["attack", "Attack", 0.4, "Home", 0.05],
        ["output", "Out Gain", -3, "ArrowDown", -3.1],
        ["output", "Out Gain", -3, "ArrowUp", -2.9],
        ["output", "Out Gain", 0, "Home", -18],
        ["output", "Out Gain", 0, "End", 6],
        ["output", "Out Gain", 0, "Control+ArrowUp", null],  // not a knob key: left to the browser
        ["output", "Out Gain", 0, "a", null],
    ];
    const { page } = shared;
    for (const [relay, label, from, key, to] of cases)
    {
        await setNative (page, relay, from);
        await page.locator (`[role=slider][aria-label="${PANEL_SLIDERS.find (([r]) => r === relay)[1]}"]`).focus();
        await clearSent (page);
        await page.keyboard.press (key);
        // A round trip through the page proves every event of the key press has been sent.
        await page.evaluate (() => new Promise ((done) => setTimeout (done, 0)));
        const traffic = relayTraffic (await sentEvents (page), relay);
        const name = `${label} from ${from}, ${key}`;
        if (to === null)
        {
            assert.deepEqual (traffic, [], name);
            continue;
        }
        assert.equal (traffic.length, 3, `${name}: ${JSON.stringify (traffic)}`);
        assert.deepEqual (traffic[0], ["sliderDragStarted"], name);
        assert.equal (traffic[1][0], "valueChanged", name);
        approx (traffic[1][1], to, 1e-9, name);
        assert.deepEqual (traffic[2], ["sliderDragEnded"], name);
        const others = (await sentEvents (page)).filter ((e) => e.eventId !== "__juce__slider" + relay);
        assert.deepEqual (others, [], `${name}: nothing on other relays`);
    }
});

test ("a key press shows the value tooltip like the wheel does, and a double click still resets", async () => {
    const { page } = shared;
    await setNative (page, "growl", 0.2);
    await page.locator ("[role=slider][aria-label=Growl]").focus();
    await page.keyboard.press ("ArrowUp");
    await waitFor (page, () => [...document.querySelectorAll (".knob-tooltip")].some ((t) => t.textContent === "21%"));
    await waitFor (page, () => document.querySelectorAll (".knob-tooltip").length === 0);

    await clearSent (page);
    const { x, y } = await dialCentre (page, "Growl");
    await page.mouse.dblclick (x, y);
    const values = relayTraffic (await sentEvents (page), "growl").filter (([type]) => type === "valueChanged");
    assert.equal (values.length, 1);
    approx (values[0][1], 0.35, 1e-9, "double click to the default");
});

test ("the harmonic selector works like a radio group", async () => {
    const { page, close } = await openPage (browser, server, {});
    await walk (page, "Tab", 7);
    assert.equal (await focused (page), "Natural");

    // key, focused and checked afterwards, value sent (null: nothing)
    const steps = [
        ["ArrowDown", "Fundamental", 1 / 3],
        ["ArrowRight", "Octave", 2 / 3],
        ["ArrowUp", "Fundamental", 1 / 3],
        ["ArrowLeft", "Natural", 0],
        ["ArrowLeft", "Upper Harmonic", 1],       // wraps
        ["ArrowDown", "Natural", 0],              // wraps
        [" ", "Natural", null],                   // already chosen
        ["Enter", "Natural", null],
    ];
    for (const [key, after, sends] of steps)
    {
        await clearSent (page);
        await page.keyboard.press (key);
        await page.evaluate (() => new Promise ((done) => setTimeout (done, 0)));
        const sent = (await sentEvents (page)).filter ((e) => e.eventId === "__juce__comboBoxharmonic");
        assert.equal (await focused (page), after, key);
        assert.equal (await page.locator ("[role=radio][aria-checked=true]").getAttribute ("aria-label"), after, key);
        assert.equal (await page.locator ("select").inputValue(), after, `${key}: the drop-down shows it`);
        if (sends === null)
            assert.deepEqual (sent, [], key);
        else
        {
            assert.equal (sent.length, 1, key);
            approx (sent[0].payload.value, sends, 1e-12, key);
        }
    }

    // A change from the host moves the focus with the choice, and the arrows go on from there.
    await emitToPage (page, "__juce__comboBoxharmonic", { eventType: "valueChanged", value: 2 / 3 });
    await waitFor (page, () => document.activeElement.getAttribute ("aria-label") === "Octave");
    await page.keyboard.press ("ArrowDown");
    assert.equal (await focused (page), "Upper Harmonic");
    await close();
});

test ("a keyboard-only walk sets every parameter through its relay", async () => {
    const { page, close } = await openPage (browser, server, {});
    const before = await page.evaluate (() => window.__fake.values());

    // Into advanced mode from the keyboard, then backwards through every control.
    await walk (page, "Tab", 8);
    assert.equal (await focused (page), "Advanced controls");
    await page.keyboard.press ("Space");
    await waitFor (page, () => document.querySelectorAll ("[role=slider]").length === 9);

    // control reached by Shift+Tab, its relay, the key pressed there, the value the native side then holds
    const plan = [
        ["Natural", "harmonic", "ArrowDown", 1 / 3],
        ["Output Gain", "output", "ArrowUp", 0.1],
        ["Mix", "mix", "ArrowDown", 0.49],
        ["Release", "release", "PageUp", 1.84],
        ["Attack", "attack", "End", 8],
        ["Wander", "wander", "Home", 0],
        ["Growl", "growl", "PageDown", 0.25],
        ["Feedback Amount", "feedback", "ArrowRight", 0.51],
        ["Stability", "stability", "ArrowLeft", 0.49],
        ["Sensitivity", "sensitivity", "Shift+ArrowUp", 0.61],
    ];
    let reached = 0;
    for (const [name, relay, key, value] of plan)
    {
        await page.keyboard.press ("Shift+Tab");
        assert.equal (await focused (page), name);
        await clearSent (page);
        await page.keyboard.press (key);
        await waitFor (page, ([r, v]) => Math.abs (window.__fake.values()[r] - v) < 1e-9, [relay, value]);
        const sent = (await sentEvents (page)).map ((e) => [e.eventId, e.payload.eventType]);
        const expected = relay === "harmonic"
                             ? [["__juce__comboBoxharmonic", "valueChanged"]]
                             : ["sliderDragStarted", "valueChanged", "sliderDragEnded"].map ((t) => ["__juce__slider" + relay, t]);
        assert.deepEqual (sent, expected, name);
        ++reached;
    }
    const values = await page.evaluate (() => window.__fake.values());
    assert.equal (reached, 10);
    for (const [, relay] of plan)
        assert.notEqual (values[relay], before[relay], relay);
    await close();
});

test ("the focus ring shows for keyboard focus only", async () => {
    const { page, close } = await openPage (browser, server, {});

    // What draws a focus indication: knobs whose ring is shown, and other controls with an outline.
    const indicated = () => page.evaluate (() => [
        ...[...document.querySelectorAll (".knob-focus-ring")]
             .filter ((ring) => getComputedStyle (ring).display !== "none")
             .map ((ring) => ring.closest ("[role=slider]").getAttribute ("aria-label")),
        ...[...document.querySelectorAll ("button, a, select, [role=radio]")]
             .filter ((element) => getComputedStyle (element).outlineStyle !== "none")
             .map ((element) => element.getAttribute ("aria-label") || element.tagName),
    ]);

    // Mouse: the switch clicked on and off, the about box opened and closed, a knob pressed, the selector used.
    const mouseSteps = [
        async () => page.locator (".adv-toggle").click(),
        async () => page.locator (".adv-toggle").click(),
        async () => page.locator (".version-button").click(),
        async () => page.locator ("button[aria-label=Close]").click(),
        async () => { const { x, y } = await dialCentre (page, "Mix"); await page.mouse.click (x, y); },
        async () => page.locator ("select").selectOption ("Octave"),
    ];
    for (const [i, step] of mouseSteps.entries())
    {
        await step();
        assert.deepEqual (await indicated(), [], `after mouse step ${i}`);
    }

    // Keyboard: each control it reaches shows the ring or outline, alone.
    await tabTo (page, "Feedback Amount");
    const order = ["Feedback Amount", "Growl", "Wander", "Attack", "Release", "Mix", "Octave", "Advanced controls",
                   "About Tolvane v1.0.0"];
    for (const [i, name] of order.entries())
    {
        if (i > 0)
            await page.keyboard.press ("Tab");
        assert.deepEqual (await indicated(), [name]);
    }
    await close();
});

test ("the about box takes the focus, keeps it from the panel and gives it back on Escape", async () => {
    const { page, close } = await openPage (browser, server, {});
    await walk (page, "Tab", 9);
    assert.equal (await focused (page), "About Tolvane v1.0.0");
    await page.keyboard.press ("Enter");
    await page.waitForSelector (".about-card[role=dialog][aria-modal=true]");
    assert.equal (await focused (page), "Close");
    const website = await page.locator (".about-card a").textContent();
    assert.deepEqual (await walk (page, "Tab", 4), [website, "100%", "Close", website], "Tab stays in the box");
    assert.deepEqual (await walk (page, "Shift+Tab", 3), ["Close", "100%", website]);
    await page.evaluate (() => document.querySelector ("[role=slider]").focus());
    assert.equal (await focused (page), website, "the panel behind the box takes no focus");
    await page.keyboard.press ("Escape");
    await page.waitForSelector (".about-card", { state: "detached" });
    assert.equal (await focused (page), "About Tolvane v1.0.0");
    await close();
});

test ("the status light says the feedback state in words, politely and at most once a second", async () => {
    const { page, close } = await openPage (browser, server, {});
    const status = (await accessibilityTree (page)).filter ((n) => n.role === "status");
    assert.equal (status.length, 1);
    assert.equal (status[0].props.live, "polite");
    const spoken = () => page.locator ("[role=status]").textContent();
    assert.equal (await spoken(), "Feedback idle");

    // Every change of the announced text, with the page's clock.
    await page.evaluate (() => {
        window.__announced = [];
        const region = document.querySelector ("[role=status]");
        new MutationObserver (() => window.__announced.push ([performance.now(), region.textContent]))
            .observe (region, { childList: true, characterData: true, subtree: true });
    });

    const states = [[3, "Feedback sustaining"], [5, "Feedback at peak"], [1, "Feedback listening"],
                    [0, "Feedback idle"], [4, "Feedback sustaining"]];
    // Each burst arrives at once, as a busy machine could otherwise spread it over more than a second.
    const burst = (burstStates) => page.evaluate ((all) => {
        for (const state of all)
            window.__fake.deliver ("debug", { pitch: 110, confidence: 0.9, state });
    }, burstStates);
    await burst (states.map (([state]) => state));
    assert.equal (await page.locator (".status-label").textContent(), "SUSTAIN", "the light itself changes at once");
    await page.waitForFunction (() => window.__announced.length > 0
                                          && window.__announced.at (-1)[1] === "Feedback sustaining",
                                null, { timeout: 30000 });

    // A burst passing through other states announces only where it ends, no sooner than a second after the
    // last announcement.
    await burst ([5, 3, 2]);
    await page.waitForFunction (() => window.__announced.at (-1)[1] === "Feedback listening", null, { timeout: 30000 });

    const announced = await page.evaluate (() => window.__announced);
    const texts = announced.map (([, text]) => text).filter ((text, i, all) => i === 0 || text !== all[i - 1]);
    assert.deepEqual (texts, ["Feedback sustaining", "Feedback listening"]);
    for (let i = 1; i < announced.length; ++i)
        assert.ok (announced[i][0] - announced[i - 1][0] >= 990 || announced[i][1] === announced[i - 1][1],
                   `changes ${announced[i - 1][0]} and ${announced[i][0]} less than a second apart`);
    await close();
});
