// Shared fixtures for the page tests: a local server for the assembled page folder, headless Chromium, and a
// fake JUCE backend that answers the relay protocol and records everything the page sends.

import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join, resolve, extname } from "node:path";
import { chromium } from "playwright-core";

export const WEB_DIR = resolve (process.env.TOLVANE_BUILD_DIR || "build", "web");

const MIME = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".jsx": "text/javascript",
    ".png": "image/png",
};

// Serves WEB_DIR by bare file name, plus extra in-memory pages (path -> html) for host and fixture pages.
export async function startServer (extraPages = {})
{
    if (! existsSync (join (WEB_DIR, "index.html")))
        throw new Error (`no assembled page in ${WEB_DIR}: build the tolvane_web_page target first`);

    const server = createServer (async (request, response) => {
        const path = decodeURIComponent (new URL (request.url, "http://localhost").pathname);
        if (extraPages[path] !== undefined)
        {
            response.writeHead (200, { "Content-Type": "text/html" });
            response.end (extraPages[path]);
            return;
        }
        const name = path === "/" ? "index.html" : path.slice (1);
        if (name.includes ("/") || name.includes (".."))
        {
            response.writeHead (404).end();
            return;
        }
        try
        {
            const body = await readFile (join (WEB_DIR, name));
            response.writeHead (200, { "Content-Type": MIME[extname (name)] || "application/octet-stream",
                                       "Cache-Control": "max-age=600" });
            response.end (body);
        }
        catch
        {
            response.writeHead (404).end();
        }
    });
    await new Promise ((done) => server.listen (0, "127.0.0.1", done));
    const { port } = server.address();
    return {
        url: (path = "/") => `http://127.0.0.1:${port}${path}`,
        close: () => new Promise ((done) => server.close (done)),
    };
}

export async function launchBrowser()
{
    // launch() gives every run a fresh temporary profile.
    return chromium.launch ({
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--no-first-run", "--disable-sync"],
    });
}

// Parameter table as the native side has it: range, step, skew, default and unit label per relay.
export const SLIDER_PARAMS = {
    feedback: { name: "Feedback Amount", start: 0, end: 1, interval: 0.01, skew: 1, defaultValue: 0.5, label: "" },
    sensitivity: { name: "Sensitivity", start: 0, end: 1, interval: 0.01, skew: 1, defaultValue: 0.6, label: "" },
    attack: { name: "Attack", start: 0.05, end: 8, interval: 0.01, skew: 0.4, defaultValue: 0.4, label: "s" },
    release: { name: "Release", start: 0.05, end: 6, interval: 0.01, skew: 0.4, defaultValue: 1.2, label: "s" },
    stability: { name: "Stability", start: 0, end: 1, interval: 0.01, skew: 1, defaultValue: 0.5, label: "" },
    growl: { name: "Growl", start: 0, end: 1, interval: 0.01, skew: 1, defaultValue: 0.35, label: "" },
    wander: { name: "Wander", start: 0, end: 1, interval: 0.01, skew: 1, defaultValue: 0.35, label: "" },
    mix: { name: "Mix", start: 0, end: 1, interval: 0.01, skew: 1, defaultValue: 0.5, label: "" },
    output: { name: "Output Gain", start: -18, end: 6, interval: 0.1, skew: 1, defaultValue: 0, label: "dB" },
};

export const HARMONIC_CHOICES = ["Natural", "Fundamental", "Octave", "Upper Harmonic"];

export function normalise (p, v)
{
    return Math.pow ((v - p.start) / (p.end - p.start), p.skew);
}

// Runs in the page before any of its scripts. Mirrors JUCE's injected backend: listeners are keyed by event
// id, emitEvent goes to the native side (here: recorded and answered asynchronously), and native events
// reach the page as parsed JSON.
function installFakeJuce ({ sliders, choices, answerVersion, answerDefaults, values, editorSize })
{
    const listeners = new Map();
    let nextId = 0;
    const sent = [];
    const current = {};
    for (const [name, p] of Object.entries (sliders))
        current[name] = values && name in values ? values[name] : p.defaultValue;
    let comboValue = values && "harmonic" in values ? values.harmonic : 0;

    const deliver = (eventId, object) => {
        const list = listeners.get (eventId);
        if (! list)
            return;
        const json = JSON.stringify (object);
        for (const fn of [...list.values()])
            fn (JSON.parse (json));
    };

    const normalised = (p, v) => Math.pow ((v - p.start) / (p.end - p.start), p.skew);

    const sendDefaults = () => {
        const defaults = {};
        for (const [name, p] of Object.entries (sliders))
            defaults[name] = normalised (p, p.defaultValue);
        deliver ("defaults", defaults);
    };

    const answer = (eventId, payload) => {
        if (eventId.startsWith ("__juce__slider"))
        {
            const name = eventId.slice ("__juce__slider".length);
            const p = sliders[name];
            if (! p)
                return;
            if (payload.eventType === "requestInitialUpdate")
            {
                deliver (eventId, { eventType: "propertiesChanged", start: p.start, end: p.end, skew: p.skew,
                                    name: p.name, label: p.label, numSteps: Math.round ((p.end - p.start) / p.interval) + 1,
                                    interval: p.interval, parameterIndex: Object.keys (sliders).indexOf (name) });
                deliver (eventId, { eventType: "valueChanged", value: current[name] });
            }
            else if (payload.eventType === "valueChanged")
            {
                current[name] = payload.value;
            }
        }
        else if (eventId === "__juce__comboBoxharmonic")
        {
            if (payload.eventType === "requestInitialUpdate")
            {
                deliver (eventId, { eventType: "propertiesChanged", name: "Harmonic Mode", parameterIndex: 4, choices });
                deliver (eventId, { eventType: "valueChanged", value: comboValue });
            }
            else if (payload.eventType === "valueChanged")
            {
                comboValue = payload.value;
            }
        }
        else if (eventId === "requestVersion" && answerVersion)
        {
            deliver ("version", { version: "1.260704", productVersion: "1.0.0" });
        }
        else if (eventId === "requestDefaults" && answerDefaults)
        {
            sendDefaults();
        }
        else if (eventId === "requestEditorSize")
        {
            deliver ("editorSize", { percent: editorSize });
        }
        else if (eventId === "setEditorSize")
        {
            // As the editor does: a size it offers is taken, and the size it has is confirmed either way.
            if ([100, 150, 200].includes (payload.percent))
                editorSize = payload.percent;
            deliver ("editorSize", { percent: editorSize });
        }
    };

    const backend = {
        addEventListener (eventId, fn)
        {
            if (! listeners.has (eventId))
                listeners.set (eventId, new Map());
            const id = nextId++;
            listeners.get (eventId).set (id, fn);
            return [eventId, id];
        },
        removeEventListener ([eventId, id])
        {
            if (listeners.has (eventId))
                listeners.get (eventId).delete (id);
        },
        emitEvent (eventId, payload)
        {
            const copy = payload === undefined ? undefined : JSON.parse (JSON.stringify (payload));
            sent.push ({ eventId, payload: copy });
            setTimeout (() => answer (eventId, copy ?? {}), 0);
        },
    };

    window.__JUCE__ = { backend, postMessage() {} };
    window.__fake = {
        sent,
        deliver,
        sendDefaults,
        clearSent: () => { sent.length = 0; },
        // The parameter values the native side holds, by relay name, in their own units (harmonic normalised).
        values: () => ({ ...current, harmonic: comboValue }),
        editorSize: () => editorSize,
        listenerCount: (eventId) => (listeners.has (eventId) ? listeners.get (eventId).size : 0),
    };
}

// Opens the page in a fresh context. options.backend: false for no native side, or an object of overrides
// ({ answerVersion, answerDefaults, values, editorSize }). options.initScripts: extra functions run before the
// page.
export async function openPage (browser, server, options = {})
{
    const context = options.context
                    ?? await browser.newContext ({ viewport: { width: 900, height: 406 },
                                                   deviceScaleFactor: options.deviceScaleFactor ?? 1 });
    const page = await context.newPage();
    const errors = [];
    page.on ("pageerror", (error) => errors.push (error));
    for (const [fn, arg] of options.initScripts ?? [])
        await page.addInitScript (fn, arg);
    if (options.backend !== false)
    {
        const overrides = options.backend ?? {};
        await page.addInitScript (installFakeJuce, {
            sliders: SLIDER_PARAMS,
            choices: HARMONIC_CHOICES,
            answerVersion: overrides.answerVersion ?? true,
            answerDefaults: overrides.answerDefaults ?? true,
            values: overrides.values ?? null,
            editorSize: overrides.editorSize ?? 100,
        });
    }
    await page.goto (server.url ("/"));
    await page.waitForSelector (".brushed-panel");
    if (options.backend !== false)
    {
        // Every relay has had its initial update once the selector shows a choice.
        await page.waitForFunction (() => document.querySelectorAll ("select option").length > 0);
    }
    return { page, context, errors, close: () => (options.context ? page.close() : context.close()) };
}

export async function sentEvents (page)
{
    return page.evaluate (() => window.__fake.sent.slice());
}

export async function clearSent (page)
{
    await page.evaluate (() => window.__fake.clearSent());
}

// Sends a native-to-page event the way JUCE does, as parsed JSON.
export async function emitToPage (page, eventId, object)
{
    await page.evaluate (([id, obj]) => window.__fake.deliver (id, obj), [eventId, object]);
}

export function dial (page, label)
{
    return page.locator (`xpath=//div[contains(@class,'knob-label') and normalize-space(text())='${label}']`
                         + `/preceding-sibling::div[contains(@class,'knob-dial')]`);
}

// Normalised value a knob shows, read back from where its pointer dot is drawn.
export async function knobValue (page, label)
{
    return dial (page, label).evaluate ((element) => {
        const svg = element.querySelector ("svg");
        const size = Number (svg.getAttribute ("width"));
        const dot = svg.querySelector (".knob-pointer");
        const x = Number (dot.getAttribute ("cx")) - size / 2;
        const y = Number (dot.getAttribute ("cy")) - size / 2;
        const theta = Math.atan2 (x, -y) * 180 / Math.PI;      // 0 = up, clockwise
        return (theta + 135) / 270;
    });
}

export async function filledTicks (page, label)
{
    return dial (page, label).evaluate ((element) =>
        [...element.querySelectorAll (".knob-ticks line")].map ((line) => line.getAttribute ("stroke") === "#3a3a38"));
}

export async function dialCentre (page, label)
{
    const box = await dial (page, label).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The relay traffic on one slider, as [eventType, value] pairs.
export function relayTraffic (events, relay)
{
    return events.filter ((e) => e.eventId === "__juce__slider" + relay)
                 .map ((e) => (e.payload.eventType === "valueChanged" ? [e.payload.eventType, e.payload.value]
                                                                       : [e.payload.eventType]));
}

// Moves a slider from the native side, as host automation would.
export async function setNative (page, relay, value)
{
    await emitToPage (page, "__juce__slider" + relay, { eventType: "valueChanged", value });
}

export async function waitFor (page, fn, arg)
{
    await page.waitForFunction (fn, arg, { timeout: 30000 });
}

export function approx (actual, expected, tolerance, message)
{
    if (! (Math.abs (actual - expected) <= tolerance))
        throw new Error (`${message ?? "value"}: expected ${expected} ± ${tolerance}, got ${actual}`);
}

// The accessibility tree Chromium gives assistive technology, read through the DevTools protocol: the nodes that
// are not ignored, in tree order, as { role, name, value, props (by property name), valueText, checked }.
// valueText is the aria-valuetext of the node's element: this Chromium's protocol reports an empty valuetext
// for every ARIA slider, so it is read from the element the node stands for.
export async function accessibilityTree (page)
{
    const cdp = await page.context().newCDPSession (page);
    try
    {
        const { nodes } = await cdp.send ("Accessibility.getFullAXTree");
        const byId = new Map (nodes.map ((n) => [n.nodeId, n]));
        const ordered = [];
        const visit = (node) => {
            if (! node.ignored)
                ordered.push (node);
            for (const id of node.childIds ?? [])
                if (byId.has (id))
                    visit (byId.get (id));
        };
        visit (nodes[0]);

        const result = [];
        for (const node of ordered)
        {
            const props = Object.fromEntries ((node.properties ?? []).map ((p) => [p.name, p.value.value]));
            let valueText;
            if (node.role?.value === "slider" && node.backendDOMNodeId !== undefined)
            {
                const { object } = await cdp.send ("DOM.resolveNode", { backendNodeId: node.backendDOMNodeId });
                const { result: text } = await cdp.send ("Runtime.callFunctionOn", {
                    objectId: object.objectId,
                    functionDeclaration: "function() { return this.getAttribute ('aria-valuetext'); }",
                    returnByValue: true,
                });
                valueText = text.value;
            }
            result.push ({ role: node.role?.value, name: node.name?.value ?? "", value: node.value?.value, props,
                           valueText, checked: props.checked });
        }
        return result;
    }
    finally
    {
        await cdp.detach();
    }
}

// The name of the element that has the keyboard focus: its aria-label (every panel control carries one) or
// its text; "BODY" when no element has it.
export async function focused (page)
{
    return page.evaluate (() => {
        const element = document.activeElement;
        if (! element || element === document.body)
            return "BODY";
        return element.getAttribute ("aria-label") || element.textContent.trim() || element.tagName;
    });
}
