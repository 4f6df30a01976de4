// What the page says to the native side and how it reads what comes back: initial updates, the normalised
// mapping with skew and snapping, the harmonic selector, the status light and the page without a backend.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openPage, sentEvents, clearSent, emitToPage, setNative, knobValue,
         dialCentre, relayTraffic, waitFor, approx, HARMONIC_CHOICES } from "./page-harness.mjs";

let server, browser, shared;

before (async () => {
    server = await startServer();
    browser = await launchBrowser();
    shared = await openPage (browser, server);
});

after (async () => {
    await shared?.close();
    await browser?.close();
    await server?.close();
});

test ("every relay asks for its initial update once, in hook order, then version and defaults are requested", async () => {
    const sent = await sentEvents (shared.page);
    const expectedRelays = ["__juce__slidersensitivity", "__juce__sliderstability", "__juce__slidergrowl",
                            "__juce__sliderwander", "__juce__sliderfeedback", "__juce__sliderattack",
                            "__juce__sliderrelease", "__juce__slidermix", "__juce__slideroutput",
                            "__juce__comboBoxharmonic"];
    assert.deepEqual (sent.slice (0, 12).map ((e) => e.eventId), [...expectedRelays, "requestVersion", "requestDefaults"]);
    for (const event of sent.slice (0, 10))
        assert.deepEqual (event.payload, { eventType: "requestInitialUpdate" });
    assert.deepEqual (sent[10].payload, {});
    assert.deepEqual (sent[11].payload, {});
    assert.equal (sent.filter ((e) => e.payload && e.payload.eventType === "requestInitialUpdate").length, 10);
    assert.deepEqual (shared.errors, []);
});

test ("a normalised position goes out in the parameter's own range, skewed and snapped to its step", async () => {
    const cases = [
        { relay: "attack", normalised: 0.5, sends: 1.46, showsAt: 0.50066 },    // 0.5^2.5 * 7.95 + 0.05 = 1.4554
        { relay: "release", normalised: 0.5, sends: 1.10, showsAt: 0.49965 },
        { relay: "attack", normalised: 0, sends: 0.05, showsAt: 0 },
        { relay: "attack", normalised: 1, sends: 8, showsAt: 1 },
        { relay: "mix", normalised: 0.123, sends: 0.12, showsAt: 0.12 },
        { relay: "feedback", normalised: 0.996, sends: 1, showsAt: 1 },
        { relay: "output", normalised: 0.5, sends: -6, showsAt: 0.5 },
        { relay: "output", normalised: 0.7521, sends: 0.1, showsAt: 0.75417 },
    ];
    const labels = { attack: "Attack", release: "Release", mix: "Mix", feedback: "Feedback", output: "Out Gain" };
    const { page } = await openPage (browser, server, { initScripts: [[() => localStorage.setItem ("feedback.advancedMode", "1")]] });
    for (const c of cases)
    {
        await clearSent (page);
        await page.evaluate (([relay, n]) => SLIDERS.get (relay).setNormalised (n), [c.relay, c.normalised]);
        const traffic = relayTraffic (await sentEvents (page), c.relay);
        assert.equal (traffic.length, 1, `${c.relay} ${c.normalised}`);
        assert.equal (traffic[0][0], "valueChanged");
        approx (traffic[0][1], c.sends, 1e-9, `${c.relay} at ${c.normalised} sends`);
        approx (await knobValue (page, labels[c.relay]), c.showsAt, 1e-4, `${c.relay} knob position`);
    }
    await page.context().close();
});

test ("a value received from the native side moves the knob to its normalised position", async () => {
    const cases = [
        { relay: "attack", label: "Attack", value: 0.4, at: 0.28673 },
        { relay: "release", label: "Release", value: 1.2, at: 0.51817 },
        { relay: "feedback", label: "Feedback", value: 0.25, at: 0.25 },
        { relay: "attack", label: "Attack", value: 0.01, at: 0 },          // below the start: not finite, drawn at 0
    ];
    for (const c of cases)
    {
        await setNative (shared.page, c.relay, c.value);
        approx (await knobValue (shared.page, c.label), c.at, 1e-4, `${c.relay} = ${c.value}`);
    }
});

test ("the harmonic selector follows the received position and sends the chosen one", async () => {
    const { page } = shared;
    const options = await page.locator ("select option").allTextContents();
    assert.deepEqual (options, HARMONIC_CHOICES);

    const received = [[0, "Natural"], [1 / 3, "Fundamental"], [0.5, "Octave"], [2 / 3, "Octave"], [1, "Upper Harmonic"]];
    for (const [value, label] of received)
    {
        await emitToPage (page, "__juce__comboBoxharmonic", { eventType: "valueChanged", value });
        assert.equal (await page.locator ("select").inputValue(), label, `received ${value}`);
    }

    const chosen = [["Fundamental", 1 / 3], ["Upper Harmonic", 1], ["Natural", 0], ["Octave", 2 / 3]];
    for (const [label, sends] of chosen)
    {
        await clearSent (page);
        await page.locator ("select").selectOption (label);
        const sent = (await sentEvents (page)).filter ((e) => e.eventId === "__juce__comboBoxharmonic");
        assert.equal (sent.length, 1, label);
        assert.equal (sent[0].payload.eventType, "valueChanged");
        approx (sent[0].payload.value, sends, 1e-12, `choosing ${label}`);
    }
});

async function statusLight (page)
{
    return page.evaluate (() => ({
        label: document.querySelector (".status-label").textContent,
        colour: getComputedStyle (document.querySelector (".status-light")).backgroundColor,
        glows: getComputedStyle (document.querySelector (".status-light")).boxShadow.includes ("6px"),
    }));
}

test ("the status light shows the bucket of each feedback state", async () => {
    const cases = [
        [0, "IDLE", "rgb(136, 136, 136)", false],
        [1, "LISTEN", "rgb(216, 160, 64)", true],
        [2, "LISTEN", "rgb(216, 160, 64)", true],
        [3, "SUSTAIN", "rgb(58, 168, 96)", true],
        [4, "SUSTAIN", "rgb(58, 168, 96)", true],
        [5, "PEAK", "rgb(200, 64, 48)", true],
        [6, "IDLE", "rgb(136, 136, 136)", false],
        [-1, "IDLE", "rgb(136, 136, 136)", false],
        [2.5, "IDLE", "rgb(136, 136, 136)", false],
    ];
    const { page } = shared;
    for (const [state, label, colour, glows] of cases)
    {
        await emitToPage (page, "debug", { pitch: 110, confidence: 0.9, state });
        await waitFor (page, (l) => document.querySelector (".status-label").textContent === l, label);
        assert.deepEqual (await statusLight (page), { label, colour, glows }, `state ${state}`);
    }
});

test ("debug fields that are not numbers leave the light as it was", async () => {
    const { page } = shared;
    await emitToPage (page, "debug", { pitch: 0, confidence: 0, state: 5 });
    await waitFor (page, () => document.querySelector (".status-label").textContent === "PEAK");
    for (const payload of [{ pitch: 82.4, confidence: 1, state: "3" }, { state: null }, { pitch: 100 }, {},
                           { state: true }, { state: [3] }])
    {
        await emitToPage (page, "debug", payload);
        // A later valid event proves the earlier one was handled before we look.
        await page.evaluate (() => new Promise ((done) => setTimeout (done, 0)));
        assert.equal ((await statusLight (page)).label, "PEAK", JSON.stringify (payload));
    }
    await emitToPage (page, "debug", { pitch: "x", confidence: null, state: 3 });
    await waitFor (page, () => document.querySelector (".status-label").textContent === "SUSTAIN");
});

test ("without a native side the page still works locally and sends nothing", async () => {
    const { page, errors, close } = await openPage (browser, server, { backend: false });
    assert.equal (await page.evaluate (() => typeof window.__JUCE__), "undefined");
    assert.equal (await page.locator ("select option").count(), 0);
    assert.equal (await page.locator (".status-label").textContent(), "IDLE");
    assert.equal (await page.locator (".version-button").textContent(), "v—");
    approx (await knobValue (page, "Mix"), 0, 1e-9, "knob before the drag");

    const { x, y } = await dialCentre (page, "Mix");
    await page.mouse.move (x, y);
    await page.mouse.down();
    await page.mouse.move (x, y - 90, { steps: 3 });
    await page.mouse.up();
    approx (await knobValue (page, "Mix"), 0.5, 1e-9, "knob after a 90 px drag");

    await page.locator (".version-button").click();
    assert.deepEqual (await page.locator (".about-value").allTextContents(),
                      ["—", "—", "Audio Effect · VST3 · Mono In / Mono Out", "KESTRIN"]);
    assert.deepEqual (errors, []);
    await close();
});
