// The editor's size on the panel: a radio group in the about box, showing the size the editor reports and
// sending the player's choice, by mouse and by keyboard; the editor keeps the setting, the page only shows it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launchBrowser, openPage, sentEvents, clearSent, emitToPage, accessibilityTree, focused,
         waitFor } from "./page-harness.mjs";

let server, browser;

before (async () => {
    server = await startServer();
    browser = await launchBrowser();
});

after (async () => {
    await browser?.close();
    await server?.close();
});

async function openAboutBox (page)
{
    await page.locator (".version-button").click();
    await page.waitForSelector (".about-card[role=dialog][aria-modal=true]");
}

const sizeRequests = (events) => events.filter ((e) => e.eventId === "requestEditorSize" || e.eventId === "setEditorSize")
                                       .map ((e) => [e.eventId, e.payload]);

async function checkedSize (page)
{
    return page.locator (".editor-size [role=radio][aria-checked=true]").textContent();
}

test ("each load asks the editor for its size, and the about box shows it as the checked one of three radios", async () => {
    // size the editor reports, the radio checked
    const cases = [[100, "100%"], [150, "150%"], [200, "200%"]];
    for (const [percent, shown] of cases)
    {
        const { page, close } = await openPage (browser, server, { backend: { editorSize: percent } });
        await waitFor (page, () => window.__fake.sent.some ((e) => e.eventId === "requestEditorSize"));
        assert.deepEqual (sizeRequests (await sentEvents (page)), [["requestEditorSize", {}]], `at ${percent}`);
        await openAboutBox (page);

        const tree = await accessibilityTree (page);
        const groups = tree.filter ((n) => n.role === "radiogroup").map ((n) => n.name);
        assert.ok (groups.includes ("Editor size"), `groups: ${groups}`);
        const start = tree.findIndex ((n) => n.role === "radiogroup" && n.name === "Editor size");
        const sizes = tree.slice (start + 1).filter ((n) => n.role === "radio").slice (0, 3);
        assert.deepEqual (sizes.map ((n) => n.name), ["100%", "150%", "200%"]);
        assert.deepEqual (sizes.filter ((n) => n.checked === "true").map ((n) => n.name), [shown], `at ${percent}`);
        await close();
    }
});

test ("a click sends the size chosen, and the size the editor confirms is the one checked", async () => {
    const { page, close } = await openPage (browser, server, {});
    await openAboutBox (page);
    await clearSent (page);

    await page.locator (".editor-size [role=radio]", { hasText: "200%" }).click();
    await waitFor (page, () => document.querySelector (".editor-size [aria-checked=true]")?.textContent === "200%");
    assert.deepEqual (sizeRequests (await sentEvents (page)), [["setEditorSize", { percent: 200 }]]);
    await waitFor (page, () => window.__fake.editorSize() === 200);

    // The editor has the last word: a size it reports replaces the one shown.
    await emitToPage (page, "editorSize", { percent: 150 });
    await waitFor (page, () => document.querySelector (".editor-size [aria-checked=true]")?.textContent === "150%");
    // Anything but a size the editor offers is ignored.
    for (const payload of [{ percent: 125 }, { percent: "200" }, {}, null])
        await emitToPage (page, "editorSize", payload);
    assert.equal (await checkedSize (page), "150%");
    await close();
});

test ("the keyboard reaches the sizes as one stop of the about box, and the arrows choose, wrapping", async () => {
    const { page, close } = await openPage (browser, server, { backend: { editorSize: 150 } });
    await openAboutBox (page);
    assert.equal (await focused (page), "Close");
    await page.keyboard.press ("Tab");
    await page.keyboard.press ("Tab");
    assert.equal (await focused (page), "150%", "Tab lands on the checked size");
    await clearSent (page);

    // key, focused and checked afterwards
    const steps = [["ArrowRight", "200%"], ["ArrowRight", "100%"], ["ArrowDown", "150%"], ["ArrowLeft", "100%"],
                   ["ArrowUp", "200%"]];
    for (const [key, after] of steps)
    {
        await page.keyboard.press (key);
        assert.equal (await focused (page), after, key);
        await waitFor (page, (size) => document.querySelector (".editor-size [aria-checked=true]")?.textContent === size,
                       after);
    }
    assert.deepEqual (sizeRequests (await sentEvents (page)).map (([, payload]) => payload.percent), [200, 100, 150, 100, 200]);

    await page.keyboard.press ("Tab");
    assert.equal (await focused (page), "Close", "one stop: Tab leaves the sizes");
    await close();
});

test ("without the native side the sizes still choose locally and nothing is sent", async () => {
    const { page, errors, close } = await openPage (browser, server, { backend: false });
    await openAboutBox (page);
    await page.locator (".editor-size [role=radio]", { hasText: "150%" }).click();
    assert.equal (await checkedSize (page), "150%");
    assert.deepEqual (errors, []);
    await close();
});
