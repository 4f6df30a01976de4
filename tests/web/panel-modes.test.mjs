// The panel around the knobs: version button and about box, the advanced switch with its stored flag, and
// the equal columns that the artwork's dividers are drawn for.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";
import { join } from "node:path";
import { startServer, launchBrowser, openPage, sentEvents, clearSent, emitToPage, knobValue, dialCentre,
         approx, WEB_DIR } from "./page-harness.mjs";

let server, browser;

before (async () => {
    server = await startServer();
    browser = await launchBrowser();
});

after (async () => {
    await browser?.close();
    await server?.close();
});

const ADVANCED_KEY = "feedback.advancedMode";

async function columnTitles (page)
{
    return page.locator (".section-label").allTextContents();
}

async function knobLabels (page)
{
    return page.locator (".knob-label").allTextContents();
}

let versionless;

test ("the version button reads v— until the version arrives and then opens the about box", async () => {
    versionless = await openPage (browser, server, { backend: { answerVersion: false } });
    const { page, errors } = versionless;
    const button = page.locator (".version-button");
    assert.equal (await button.textContent(), "v—");
    assert.equal (await button.getAttribute ("title"), "About");

    await emitToPage (page, "version", { version: "1.260704", productVersion: "1.0.0" });
    await page.waitForFunction (() => document.querySelector (".version-button").textContent === "v1.0.0");

    // Empty, missing or absent fields keep what was there.
    for (const payload of [{ version: "", productVersion: "" }, {}, null])
        await emitToPage (page, "version", payload);
    await page.evaluate (() => new Promise ((done) => setTimeout (done, 0)));
    assert.equal (await button.textContent(), "v1.0.0");

    await button.click();
    assert.deepEqual (await page.locator (".about-value").allTextContents(),
                      ["1.0.0", "1.260704", "Audio Effect · VST3 · Mono In / Mono Out", "KESTRIN"]);
    const link = page.locator (".about-card a");
    assert.equal (await link.getAttribute ("target"), "_blank");
    assert.match (await link.getAttribute ("rel"), /noreferrer/);
    assert.deepEqual (errors, []);
    await page.keyboard.press ("Escape");
});

test ("the about box closes by its close button, Escape and the backdrop, but not by a press in the card", async () => {
    const { page } = versionless;
    const card = page.locator (".about-card");
    const open = async () => {
        await page.locator (".version-button").click();
        await card.waitFor();
    };
    const closers = [
        ["close button", () => page.getByRole ("button", { name: "Close", exact: true }).click()],
        ["Escape", () => page.keyboard.press ("Escape")],
        ["backdrop", () => page.mouse.click (20, 20)],
    ];
    for (const [name, act] of closers)
    {
        await open();
        await act();
        await card.waitFor ({ state: "detached", timeout: 30000 }).catch (() => assert.fail (`${name} did not close`));
    }

    await open();
    const box = await card.boundingBox();
    await page.mouse.click (box.x + 30, box.y + box.height - 20);
    await page.mouse.click (box.x + box.width / 2, box.y + 60);
    await page.keyboard.press ("Enter");
    assert.equal (await card.count(), 1, "presses inside the card keep it open");
    await page.keyboard.press ("Escape");
});

test ("the Website link asks the native side for the publisher's address and opens no window itself", async () => {
    const { page, context, errors, close } = await openPage (browser, server);
    await page.locator (".version-button").click();
    const link = page.locator (".about-card a");
    assert.equal (await link.getAttribute ("href"), "https://kestrin.audio");

    await clearSent (page);
    const popups = [];
    context.on ("page", (opened) => popups.push (opened));
    await link.click();
    await page.evaluate (() => new Promise ((done) => setTimeout (done, 100)));
    assert.deepEqual (await sentEvents (page), [{ eventId: "openWebsite", payload: { url: "https://kestrin.audio" } }]);
    assert.equal (popups.length, 0);
    assert.equal (page.url(), server.url ("/"));
    assert.deepEqual (errors, []);
    await close();
});

test ("advanced mode shows Trigger and Out Gain, stores 1 and 0, and is restored on reload", async () => {
    const { page, context, close } = await openPage (browser, server);
    assert.equal (await page.evaluate ((key) => localStorage.getItem (key), ADVANCED_KEY), null);
    assert.deepEqual (await columnTitles (page), ["Feedback", "Texture", "Envelope", "Output"]);
    assert.ok (! (await knobLabels (page)).includes ("Out Gain"));
    const toggle = page.locator (".adv-toggle");
    assert.equal (await toggle.getAttribute ("title"), "Show advanced controls");

    await clearSent (page);
    await toggle.click();
    assert.deepEqual (await columnTitles (page), ["Trigger", "Feedback", "Texture", "Envelope", "Output"]);
    assert.deepEqual (await knobLabels (page),
                      ["Sens", "Stability", "Feedback", "Growl", "Wander", "Attack", "Release", "Mix", "Out Gain"]);
    assert.equal (await toggle.getAttribute ("title"), "Hide advanced controls");
    assert.equal (await page.evaluate ((key) => localStorage.getItem (key), ADVANCED_KEY), "1");
    assert.equal (await page.evaluate (() => document.querySelector (".brushed-panel").className), "brushed-panel adv");
    assert.deepEqual (await sentEvents (page), [], "the switch is the page's own business");

    // Reopening the editor: a fresh load in the same browser profile.
    const again = await openPage (browser, server, { context });
    assert.deepEqual (await columnTitles (again.page), ["Trigger", "Feedback", "Texture", "Envelope", "Output"]);
    await again.page.locator (".adv-toggle").click();
    assert.equal (await again.page.evaluate ((key) => localStorage.getItem (key), ADVANCED_KEY), "0");
    assert.deepEqual (await columnTitles (again.page), ["Feedback", "Texture", "Envelope", "Output"]);
    await again.close();

    const third = await openPage (browser, server, { context });
    assert.deepEqual (await columnTitles (third.page), ["Feedback", "Texture", "Envelope", "Output"]);
    await third.close();
    await close();
});

test ("only a stored 1 starts in advanced mode", async () => {
    for (const [stored, advanced] of [["true", false], ["0", false]])
    {
        const store = ([key, value]) => localStorage.setItem (key, value);
        const { page, close } = await openPage (browser, server, { initScripts: [[store, [ADVANCED_KEY, stored]]] });
        assert.equal ((await columnTitles (page))[0] === "Trigger", advanced, `stored ${JSON.stringify (stored)}`);
        await close();
    }
});

test ("a local storage that throws leaves advanced mode off and the switch still working", async () => {
    const breakers = [
        ["storage getter throws", () => Object.defineProperty (window, "localStorage", {
            get() { throw new DOMException ("denied", "SecurityError"); } })],
        ["getItem and setItem throw", () => {
            Storage.prototype.getItem = () => { throw new DOMException ("denied", "SecurityError"); };
            Storage.prototype.setItem = () => { throw new DOMException ("quota", "QuotaExceededError"); };
        }],
    ];
    for (const [name, breaker] of breakers)
    {
        const { page, errors, close } = await openPage (browser, server, { initScripts: [[breaker]] });
        assert.deepEqual (await columnTitles (page), ["Feedback", "Texture", "Envelope", "Output"], name);
        await page.locator (".adv-toggle").click();
        assert.equal ((await columnTitles (page))[0], "Trigger", name);
        await page.locator (".adv-toggle").click();
        assert.equal ((await columnTitles (page))[0], "Feedback", name);
        assert.deepEqual (errors, [], name);
        await close();
    }
});

test ("the columns share the panel width equally, four normally and five in advanced mode", async () => {
    const { page, close } = versionless;
    const columns = async () => page.locator (".column").evaluateAll ((elements) => elements.map ((e) => {
        const r = e.getBoundingClientRect();
        return [r.left, r.width];
    }));
    const panel = await page.locator (".brushed-panel").boundingBox();
    assert.deepEqual ([panel.width, panel.height], [900, 406]);
    for (const count of [4, 5])
    {
        if (count === 5)
            await page.locator (".adv-toggle").click();
        const found = await columns();
        assert.equal (found.length, count);
        found.forEach (([left, width], i) => {
            assert.ok (Math.abs (width - 898 / count) < 0.01, `column ${i} of ${count} is ${width} wide`);
            assert.ok (Math.abs (left - (panel.x + 1 + (898 * i) / count)) < 0.01, `column ${i} of ${count} at ${left}`);
        });
    }
    await close();
});

test ("opened from disk, where the tweaks module cannot be fetched, the panel still renders and works", async () => {
    const context = await browser.newContext ({ viewport: { width: 900, height: 406 } });
    const page = await context.newPage();
    const errors = [];
    page.on ("pageerror", (error) => errors.push (error));
    await page.goto (pathToFileURL (join (WEB_DIR, "index.html")).href);
    await page.waitForSelector (".brushed-panel", { timeout: 60000 });
    assert.equal (await page.evaluate (() => typeof window.useTweaks), "undefined", "the module was refused");
    assert.equal (await page.locator (".version-button").textContent(), "v—");

    const { x, y } = await dialCentre (page, "Release");
    await page.mouse.move (x, y);
    await page.mouse.down();
    await page.mouse.move (x, y - 45);
    await page.mouse.up();
    approx (await knobValue (page, "Release"), 0.25, 1e-9, "knob after a 45 px drag");
    await page.locator (".adv-toggle").click();
    assert.equal ((await columnTitles (page))[0], "Trigger");
    assert.deepEqual (errors, []);
    await context.close();
});
