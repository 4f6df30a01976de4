#!/usr/bin/env node
// Generates the editor artwork: brushed-metal panels for the normal and advanced layouts and the knob cap.
// Usage: node tools/make-art.mjs OUTDIR
// Deterministic: the same seed gives byte-identical PNGs. No dependencies beyond Node itself.

import { deflateSync } from "node:zlib";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// ---------------------------------------------------------------------------------------------------------
// PNG writer

const CRC_TABLE = (() => {
    const table = new Uint32Array (256);
    for (let n = 0; n < 256; ++n)
    {
        let c = n;
        for (let k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
}) ();

function crc32 (bytes)
{
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i)
        c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk (type, data)
{
    const out = Buffer.alloc (12 + data.length);
    out.writeUInt32BE (data.length, 0);
    out.write (type, 4, "latin1");
    data.copy (out, 8);
    out.writeUInt32BE (crc32 (out.subarray (4, 8 + data.length)), 8 + data.length);
    return out;
}

function paeth (a, b, c)
{
    const p = a + b - c;
    const pa = Math.abs (p - a), pb = Math.abs (p - b), pc = Math.abs (p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Each scanline gets the filter with the smallest sum of absolute residuals (the usual heuristic).
function filterScanlines (pixels, width, height, channels)
{
    const stride = width * channels;
    const out = Buffer.alloc ((stride + 1) * height);
    const candidate = Buffer.alloc (stride);
    const best = Buffer.alloc (stride);
    for (let y = 0; y < height; ++y)
    {
        const row = y * stride;
        const prev = row - stride;
        let bestScore = Infinity, bestType = 0;
        for (let type = 0; type < 5; ++type)
        {
            let score = 0;
            for (let i = 0; i < stride; ++i)
            {
                const x = pixels[row + i];
                const a = i >= channels ? pixels[row + i - channels] : 0;
                const b = y > 0 ? pixels[prev + i] : 0;
                const c = y > 0 && i >= channels ? pixels[prev + i - channels] : 0;
                let v;
                switch (type)
                {
                    case 0: v = x; break;
                    case 1: v = x - a; break;
                    case 2: v = x - b; break;
                    case 3: v = x - ((a + b) >> 1); break;
                    default: v = x - paeth (a, b, c); break;
                }
                v &= 0xff;
                candidate[i] = v;
                score += v < 128 ? v : 256 - v;
            }
            if (score < bestScore)
            {
                bestScore = score;
                bestType = type;
                candidate.copy (best);
            }
        }
        out[y * (stride + 1)] = bestType;
        best.copy (out, y * (stride + 1) + 1);
    }
    return out;
}

function encodePng (pixels, width, height, channels)
{
    const header = Buffer.alloc (13);
    header.writeUInt32BE (width, 0);
    header.writeUInt32BE (height, 4);
    header[8] = 8;                          // bit depth
    header[9] = channels === 4 ? 6 : 2;     // RGBA or RGB
    header[10] = 0;
    header[11] = 0;
    header[12] = 0;
    const idat = deflateSync (filterScanlines (pixels, width, height, channels), { level: 9 });
    return Buffer.concat ([
        Buffer.from ([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk ("IHDR", header),
        chunk ("IDAT", idat),
        chunk ("IEND", Buffer.alloc (0)),
    ]);
}

// ---------------------------------------------------------------------------------------------------------
// Noise

function mulberry32 (seed)
{
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul (t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul (t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// Roughly normal, zero mean, unit variance.
function gaussian (random)
{
    return (random() + random() + random() + random() - 2) * 1.7320508;
}

// Circular box blur of one row, normalised so the result keeps unit variance for white input.
function boxBlurRow (src, radius, dst)
{
    const n = src.length;
    const width = 2 * radius + 1;
    let sum = 0;
    for (let i = -radius; i <= radius; ++i)
        sum += src[(i + n) % n];
    const norm = 1 / Math.sqrt (width);
    for (let x = 0; x < n; ++x)
    {
        dst[x] = sum * norm;
        sum += src[(x + radius + 1) % n] - src[(x - radius + n) % n];
    }
}

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
const smoothstep = (e0, e1, x) => {
    const t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
};

// ---------------------------------------------------------------------------------------------------------
// Page geometry (CSS px) that the artwork must line up with. The panel is 900 x 406 with a 1 px border, so its
// background covers the 898 x 404 padding box, and the equal-width columns share that same width.

const PANEL = { innerWidth: 898, innerHeight: 404 };
const RULE_Y = 67;                  // between the header band (ends at 61) and the column titles (start at 96)
const RULE_X0 = 14, RULE_X1 = 884;
const DIVIDER_Y0 = 86, DIVIDER_Y1 = 382;
const SCREW_INSET = 12;
const SCREW_RADIUS = 4.6;

// Where a CSS point of the padding box lands in an image drawn with "background-size: cover", centred.
function coverMapping (imageWidth, imageHeight)
{
    const scale = Math.max (PANEL.innerWidth / imageWidth, PANEL.innerHeight / imageHeight);
    const offsetX = (PANEL.innerWidth - imageWidth * scale) / 2;
    const offsetY = (PANEL.innerHeight - imageHeight * scale) / 2;
    return {
        pxPerCss: 1 / scale,
        x: (cssX) => (cssX - offsetX) / scale,
        y: (cssY) => (cssY - offsetY) / scale,
        cssX: (imageX) => imageX * scale + offsetX,
        cssY: (imageY) => imageY * scale + offsetY,
    };
}

// ---------------------------------------------------------------------------------------------------------
// Brushed panel

const METAL = [0.745, 0.742, 0.722];      // linear-ish RGB of the bare aluminium, slightly warm

function brushedMetal (width, height, pxPerCss, random)
{
    const tone = new Float32Array (width * height);
    const white = new Float32Array (width);
    const fine = new Float32Array (width);
    const longer = new Float32Array (width);
    const fineRadius = Math.max (2, Math.round (6 * pxPerCss));
    const longRadius = Math.round (60 * pxPerCss);

    // Rows drift in slowly varying bands, as a belt sander leaves them.
    let band = 0;
    for (let y = 0; y < height; ++y)
    {
        band = band * 0.985 + gaussian (random) * 0.17;
        const rowOffset = gaussian (random) * 0.5 + band * 0.6;
        for (let x = 0; x < width; ++x)
            white[x] = gaussian (random);
        boxBlurRow (white, fineRadius, fine);
        boxBlurRow (white, longRadius, longer);
        const row = y * width;
        for (let x = 0; x < width; ++x)
            tone[row + x] = 0.55 * fine[x] + 0.9 * longer[x] + rowOffset + 0.22 * white[x];
    }

    // A few deeper scratches along the grain.
    const scratches = Math.round (width * height / 9000);
    for (let s = 0; s < scratches; ++s)
    {
        const y = Math.floor (random() * height);
        const x0 = Math.floor (random() * width);
        const length = Math.floor ((20 + random() * 160) * pxPerCss);
        const depth = (random() < 0.5 ? -1 : 1) * (0.6 + random() * 1.2);
        for (let i = 0; i < length; ++i)
        {
            const x = (x0 + i) % width;
            const envelope = Math.sin (Math.PI * i / length);
            tone[y * width + x] += depth * envelope;
        }
    }
    return tone;
}

// Brightness factor of the bare panel at image pixel (x, y): soft overhead light and an anisotropic sheen.
function panelLight (u, v)
{
    const sheen = 0.045 * Math.cos (2 * Math.PI * (u - 0.38)) + 0.02 * Math.cos (4 * Math.PI * (u - 0.1));
    const vertical = 0.035 * (0.5 - v);
    const edgeX = Math.min (u, 1 - u), edgeY = Math.min (v, 1 - v);
    const vignette = -0.05 * (1 - smoothstep (0, 0.08, edgeX)) - 0.05 * (1 - smoothstep (0, 0.12, edgeY));
    return 1 + sheen + vertical + vignette;
}

// Cross-section of an engraved groove lit from above: d is the signed distance in CSS px across the line,
// positive towards the light's far side. Returns [multiply, add].
function grooveProfile (d)
{
    if (d < -1.7)
        return [1, 0];
    if (d < -0.8)
        return [1 - 0.14 * smoothstep (-1.7, -0.8, d), 0];                  // soft shoulder
    if (d < 0.5)
        return [0.34 + 0.16 * smoothstep (-0.8, 0.5, d), 0];                // the cut, darkest at its shaded wall
    if (d < 1.6)
        return [1, 0.85 * Math.sin (Math.PI * (d - 0.5) / 1.1)];            // the lit wall catches the light
    return [1, 0];
}

// Averages the profile over a pixel so the lines stay crisp but not aliased.
function grooveAt (distanceCss, pixelCss)
{
    let mul = 0, add = 0;
    const samples = 4;
    for (let i = 0; i < samples; ++i)
    {
        const [m, a] = grooveProfile (distanceCss + ((i + 0.5) / samples - 0.5) * pixelCss);
        mul += m;
        add += a;
    }
    return [mul / samples, add / samples];
}

function applyGroove (rgb, width, x, y, mul, add, fade)
{
    const i = (y * width + x) * 3;
    for (let c = 0; c < 3; ++c)
    {
        const v = rgb[i + c];
        const cut = v * mul + (1 - v) * add;
        rgb[i + c] = v + (cut - v) * fade;
    }
}

function engraveHorizontal (rgb, width, height, map, cssY, cssX0, cssX1)
{
    const pixelCss = 1 / map.pxPerCss;
    const yCentre = map.y (cssY);
    const reach = Math.ceil (2 * map.pxPerCss);
    for (let y = Math.floor (yCentre - reach); y <= Math.ceil (yCentre + reach); ++y)
    {
        if (y < 0 || y >= height)
            continue;
        const d = (y + 0.5 - yCentre) * pixelCss;
        const [mul, add] = grooveAt (d, pixelCss);
        for (let x = Math.max (0, Math.floor (map.x (cssX0))); x < Math.min (width, Math.ceil (map.x (cssX1))); ++x)
        {
            const cssX = map.cssX (x + 0.5);
            const fade = smoothstep (cssX0, cssX0 + 3, cssX) * smoothstep (cssX1, cssX1 - 3, cssX);
            applyGroove (rgb, width, x, y, mul, add, fade);
        }
    }
}

function engraveVertical (rgb, width, height, map, cssX, cssY0, cssY1)
{
    const pixelCss = 1 / map.pxPerCss;
    const xCentre = map.x (cssX);
    const reach = Math.ceil (2 * map.pxPerCss);
    for (let x = Math.floor (xCentre - reach); x <= Math.ceil (xCentre + reach); ++x)
    {
        if (x < 0 || x >= width)
            continue;
        const d = (x + 0.5 - xCentre) * pixelCss;
        const [mul, add] = grooveAt (d, pixelCss);
        for (let y = Math.max (0, Math.floor (map.y (cssY0))); y < Math.min (height, Math.ceil (map.y (cssY1))); ++y)
        {
            const cssY = map.cssY (y + 0.5);
            const fade = smoothstep (cssY0, cssY0 + 3, cssY) * smoothstep (cssY1, cssY1 - 3, cssY);
            applyGroove (rgb, width, x, y, mul, add, fade);
        }
    }
}

// A countersunk cross-head screw, lit from the upper left.
function drawScrew (rgb, width, height, map, cssX, cssY, random)
{
    const cx = map.x (cssX), cy = map.y (cssY);
    const radius = SCREW_RADIUS * map.pxPerCss;
    const slotAngle = random() * Math.PI;
    const slotHalfWidth = 0.13 * radius;
    const slotHalfLength = 0.62 * radius;
    const sub = 3;
    for (let y = Math.floor (cy - radius * 1.5); y <= Math.ceil (cy + radius * 1.5); ++y)
    {
        for (let x = Math.floor (cx - radius * 1.5); x <= Math.ceil (cx + radius * 1.5); ++x)
        {
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            const i = (y * width + x) * 3;
            const base = [rgb[i], rgb[i + 1], rgb[i + 2]];
            const acc = [0, 0, 0];
            for (let sy = 0; sy < sub; ++sy)
            {
                for (let sx = 0; sx < sub; ++sx)
                {
                    const px = x + (sx + 0.5) / sub - cx, py = y + (sy + 0.5) / sub - cy;
                    const r = Math.hypot (px, py) / radius;
                    let colour;
                    if (r > 1.22)
                    {
                        colour = base;
                    }
                    else if (r > 1.0)
                    {
                        // The countersink: shadowed on the lit side, catching light on the far side.
                        const facing = (px * -0.7 + py * -0.7) / (Math.hypot (px, py) + 1e-9);
                        const k = 0.55 + 0.35 * (1 - facing) * 0.5 + 0.25 * (r - 1.0) / 0.22;
                        colour = base.map ((v) => v * Math.min (1.05, k));
                    }
                    else
                    {
                        // Domed head.
                        const nz = Math.sqrt (Math.max (0, 1 - r * r * 0.55));
                        const nx = px / radius * 0.75, ny = py / radius * 0.75;
                        const light = clamp01 ((-0.55 * nx - 0.6 * ny + 0.58 * nz) / 1.0);
                        const specular = Math.pow (light, 18) * 0.5;
                        let v = 0.36 + 0.5 * light + specular;
                        const u = px * Math.cos (slotAngle) + py * Math.sin (slotAngle);
                        const w = -px * Math.sin (slotAngle) + py * Math.cos (slotAngle);
                        const inSlot = (Math.abs (u) < slotHalfWidth && Math.abs (w) < slotHalfLength)
                                       || (Math.abs (w) < slotHalfWidth && Math.abs (u) < slotHalfLength);
                        if (inSlot)
                            v = 0.13 + 0.1 * clamp01 ((px + py) / radius + 0.5);
                        v *= 1 - 0.25 * smoothstep (0.85, 1.0, r);
                        colour = [v * 0.97, v * 0.97, v * 0.94];
                    }
                    acc[0] += colour[0];
                    acc[1] += colour[1];
                    acc[2] += colour[2];
                }
            }
            const n = sub * sub;
            rgb[i] = acc[0] / n;
            rgb[i + 1] = acc[1] / n;
            rgb[i + 2] = acc[2] / n;
        }
    }
}

function makePanel (width, height, columns, seed)
{
    const random = mulberry32 (seed);
    const map = coverMapping (width, height);
    const tone = brushedMetal (width, height, map.pxPerCss, random);
    const rgb = new Float32Array (width * height * 3);
    for (let y = 0; y < height; ++y)
    {
        for (let x = 0; x < width; ++x)
        {
            const light = panelLight (x / width, y / height);
            const t = tone[y * width + x] * 0.018;
            for (let c = 0; c < 3; ++c)
                rgb[(y * width + x) * 3 + c] = METAL[c] * light + t;
        }
    }

    engraveHorizontal (rgb, width, height, map, RULE_Y, RULE_X0, RULE_X1);
    for (let k = 1; k < columns; ++k)
        engraveVertical (rgb, width, height, map, (PANEL.innerWidth * k) / columns, DIVIDER_Y0, DIVIDER_Y1);

    const right = PANEL.innerWidth - SCREW_INSET, bottom = PANEL.innerHeight - SCREW_INSET;
    for (const [sx, sy] of [[SCREW_INSET, SCREW_INSET], [right, SCREW_INSET], [SCREW_INSET, bottom], [right, bottom]])
        drawScrew (rgb, width, height, map, sx, sy, random);

    const pixels = Buffer.alloc (width * height * 3);
    for (let i = 0; i < pixels.length; ++i)
        pixels[i] = Math.round (clamp01 (rgb[i]) * 255);
    return encodePng (pixels, width, height, 3);
}

// ---------------------------------------------------------------------------------------------------------
// Knob cap: spun aluminium top, a bevelled chamfer and a knurled skirt, on transparency.

function makeKnob (size, seed)
{
    const random = mulberry32 (seed);
    const centre = size / 2;
    const radius = size * 0.49;
    const faceEdge = 0.80, chamferEdge = 0.87;

    // Concentric lathe marks: a fine 1-D noise over the radius.
    const rings = new Float32Array (size);
    const ringsWhite = new Float32Array (size);
    for (let i = 0; i < size; ++i)
        ringsWhite[i] = gaussian (random);
    const smoothRings = new Float32Array (size);
    boxBlurRow (ringsWhite, 2, smoothRings);
    for (let i = 0; i < size; ++i)
        rings[i] = 0.6 * smoothRings[i] + 0.4 * ringsWhite[i];

    const lightAngle = (-135 * Math.PI) / 180;                 // upper left
    const pixels = Buffer.alloc (size * size * 4);
    const sub = 2;
    for (let y = 0; y < size; ++y)
    {
        for (let x = 0; x < size; ++x)
        {
            let r = 0, g = 0, b = 0, a = 0;
            for (let sy = 0; sy < sub; ++sy)
            {
                for (let sx = 0; sx < sub; ++sx)
                {
                    const dx = x + (sx + 0.5) / sub - centre, dy = y + (sy + 0.5) / sub - centre;
                    const dist = Math.hypot (dx, dy);
                    const rn = dist / radius;
                    if (rn > 1)
                        continue;
                    const angle = Math.atan2 (dy, dx);
                    const toLight = Math.cos (angle - lightAngle);
                    let v;
                    if (rn <= faceEdge)
                    {
                        // Spun face: the lathe marks scatter light into a bright bow-tie across the light axis.
                        const ring = rings[Math.min (size - 1, Math.floor (dist))];
                        const bowTie = Math.pow (Math.abs (Math.cos (angle - lightAngle - Math.PI / 2)), 3);
                        const cone = 0.12 * Math.cos (2 * (angle - lightAngle));
                        v = 0.66 + 0.2 * bowTie - cone * 0.5 + 0.035 * ring - 0.05 * rn * rn;
                        v += 0.03 * Math.cos (angle - lightAngle) * rn;
                    }
                    else if (rn <= chamferEdge)
                    {
                        // Chamfer: facing the light it shines, away from it it falls into shade.
                        const t = (rn - faceEdge) / (chamferEdge - faceEdge);
                        v = 0.62 + 0.3 * toLight + 0.06 * Math.sin (Math.PI * t);
                    }
                    else
                    {
                        // Knurled skirt, darker and in shadow towards the bottom right.
                        const knurl = 0.5 + 0.5 * Math.cos (angle * 96);
                        const edgeShade = 1 - 0.35 * smoothstep (0.94, 1.0, rn);
                        v = (0.38 + 0.14 * toLight + 0.1 * knurl) * edgeShade;
                    }
                    v = clamp01 (v);
                    r += v * 0.97;
                    g += v * 0.975;
                    b += v * 0.99;
                    a += 1;
                }
            }
            const i = (y * size + x) * 4;
            if (a > 0)
            {
                pixels[i] = Math.round ((r / a) * 255);
                pixels[i + 1] = Math.round ((g / a) * 255);
                pixels[i + 2] = Math.round ((b / a) * 255);
                pixels[i + 3] = Math.round ((a / (sub * sub)) * 255);
            }
        }
    }
    return encodePng (pixels, size, size, 4);
}

// ---------------------------------------------------------------------------------------------------------

const outDir = process.argv[2];
if (!outDir)
{
    console.error ("usage: node tools/make-art.mjs OUTDIR");
    process.exit (2);
}
mkdirSync (outDir, { recursive: true });
writeFileSync (join (outDir, "bg.png"), makePanel (1553, 672, 4, 0x70a1));
writeFileSync (join (outDir, "bg-adv.png"), makePanel (1800, 812, 5, 0x70a2));
writeFileSync (join (outDir, "knob.png"), makeKnob (1024, 0x70a3));
