// Release notes are written with light Markdown marks; the details dialog shows
// them as plain paragraphs in a <pre>, so the marks that would read as noise go.

const listLine = /^(?:[-*]\s|[0-9]+\.\s)/;
// A line starts only at the text's start or after LF: a multiline ^ would also
// start one after a lone CR or a Unicode line separator, which stay in the line.
const headingMark = /(?<![^\n])#{1,6}\s*/g;
const bulletMark = /(?<![^\n])[-*]\s+/g;

function cleanParagraph(paragraph: string): string {
  const lines = paragraph
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const isList = lines.some((line) => listLine.test(line));
  return (isList ? lines.join('\n') : lines.join(' '))
    .replace(headingMark, '')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/`([^`]+)`/g, '$1')
    .replace(bulletMark, '• ');
}

export function cleanReleaseNotes(notes: string): string {
  return notes
    .replace(/\r\n/g, '\n')
    .split(/\n{2,}/)
    .map(cleanParagraph)
    .filter((paragraph) => paragraph !== '')
    .join('\n\n');
}
