import JSZip from "jszip";
import { describe, expect, it } from "vitest";

import { readSlides, slideEntryNames, slidesDocument, slideTexts } from "./slides";

const slideXml = (...texts: string[]) =>
  `<?xml version="1.0"?><p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree>${texts
    .map(
      (text) =>
        `<p:sp><p:txBody><a:p><a:r><a:rPr lang="en-US"/><a:t xml:space="preserve">${text}</a:t></a:r></a:p></p:txBody></p:sp>`,
    )
    .join("")}</p:spTree></p:cSld></p:sld>`;

describe("slides", () => {
  it("orders slide entries numerically and ignores look-alikes", () => {
    const names = [
      "ppt/slides/slide10.xml",
      "ppt/slides/slide2.xml",
      "ppt/slides/slide1.xml",
      "ppt/slides/_rels/slide1.xml.rels",
      "ppt/slideLayouts/slideLayout1.xml",
      "ppt/slides/slide9.xml",
      "ppt/slides/slideA.xml",
      "x/ppt/slides/slide3.xml",
    ];
    expect(slideEntryNames(names)).toEqual([
      "ppt/slides/slide1.xml",
      "ppt/slides/slide2.xml",
      "ppt/slides/slide9.xml",
      "ppt/slides/slide10.xml",
    ]);
  });

  it("takes the first text as the title and decodes entities", () => {
    expect(slideTexts(slideXml("R&amp;D plan", "  ", "first &lt;point&gt;", "第二点"))).toEqual({
      title: "R&D plan",
      lines: ["first <point>", "第二点"],
    });
    expect(slideTexts(`<a:tbl><a:tab/></a:tbl>`)).toEqual({ title: undefined, lines: [] });
  });

  it("writes escaped cards with numbers and marks slides without lines", () => {
    const html = slidesDocument([
      { title: "<Intro>", lines: ['say "hi" & go'] },
      { title: "Only title", lines: [] },
      { lines: [] },
    ]);
    expect(html).toContain("<h1>3 slides</h1>");
    expect(html).toContain("&lt;Intro&gt;");
    expect(html).toContain("say &quot;hi&quot; &amp; go");
    expect(html.match(/\(empty slide\)/g)).toHaveLength(2);
    expect(html).not.toContain("<Intro>");
  });

  it("reads the slides of a real archive in order", async () => {
    const zip = new JSZip();
    zip.file("[Content_Types].xml", "<Types/>");
    for (let n = 1; n <= 10; n++) zip.file(`ppt/slides/slide${n}.xml`, slideXml(`Slide ${n}`, `R&amp;D ${n}`));
    zip.file("ppt/slides/_rels/slide1.xml.rels", "<Relationships/>");
    const bytes = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
    const slides = await readSlides(bytes);
    expect(slides.map((slide) => slide.title)).toEqual(Array.from({ length: 10 }, (_, i) => `Slide ${i + 1}`));
    expect(slides[9]!.lines).toEqual(["R&D 10"]);
  });

  it("gives no slides for an archive without slide entries and rejects what is no archive", async () => {
    const zip = new JSZip();
    zip.file("ppt/presentation.xml", "<p/>");
    expect(await readSlides(await zip.generateAsync({ type: "uint8array" }))).toEqual([]);
    await expect(readSlides(new TextEncoder().encode("not a zip"))).rejects.toThrow();
  });
});
