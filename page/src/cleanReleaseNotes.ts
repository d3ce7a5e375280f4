// Release notes are written with light Markdown marks; the details dialog shows
// them as plain paragraphs in a <pre>, so the marks that would read as noise go.

const listLine = /^(?:[-*]\s|[0-9]+\.\s)/;

function cleanParagraph(paragraph: string): string {
  const lines = paragraph
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const isList = lines.some((line) => listLine.test(line));
  return (isList ? lines.join('\n') : lines.join(' '))
    .replace(/^#{1,6}\s*/gm, '')
    .replace(/\*\*([^*]+)\*\*/g, '$1')
    .replace(/`([^`]+)`/g, '$1')
    .replace(/^[-*]\s+/gm, '• ');
}

export function cleanReleaseNotes(notes: string): string {
  return notes
    .replace(/\r\n/g, '\n')
    .split(/\n{2,}/)
    .map(cleanParagraph)
    .filter((paragraph) => paragraph !== '')
    .join('\n\n');
}
