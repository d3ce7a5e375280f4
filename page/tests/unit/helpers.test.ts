import { describe, expect, test } from 'vitest';
import { cleanReleaseNotes } from '../../src/cleanReleaseNotes';
import { errorText } from '../../src/errorText';
import { formatSize } from '../../src/formatSize';
import { menuPosition } from '../../src/menuPosition';
import { stageText } from '../../src/stageText';
import { withoutKey } from '../../src/withoutKey';
import type { BusyEntry } from '../../src/types';

describe('formatSize', () => {
  test.each([
    [0, '1 KB'],
    [1, '1 KB'],
    [512, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [1_101_004, '1.0 MB'],
    [1_153_434, '1.1 MB'],
    [1_310_720, '1.3 MB'],
    [1_572_864, '1.5 MB'],
    [524_288_000, '500.0 MB'],
  ])('%i bytes is %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe('stageText', () => {
  const entry = (stage: string, done = 0, total = 0): BusyEntry => ({ id: 'a', stage, done, total, message: null, since: 0 });
  test.each([
    [entry('downloading', 0, 1000), 'Downloading… 0%'],
    [entry('downloading', 999, 1000), 'Downloading… 99%'],
    [entry('downloading', 1000, 1000), 'Downloading… 100%'],
    [entry('downloading', 0, 0), 'Downloading… 0%'],
    [entry('downloading', 5, 0), 'Downloading… 500%'],
    [entry('downloading', 1500, 1000), 'Downloading… 150%'],
    [entry('launching', 10, 10), 'Starting the installer…'],
    [entry('waiting', 10, 10), 'The installer is open. Finish it there; Velm updates by itself.'],
    [entry('uninstalling'), 'The uninstaller is open. Finish it there; Velm updates by itself.'],
    [entry('cancelled'), ''],
    [entry('failed'), ''],
    [entry('something new'), ''],
  ])('%o reads %j', (busy, expected) => {
    expect(stageText(busy)).toBe(expected);
  });
});

describe('errorText', () => {
  test.each([
    ['That install is already in progress.', 'That install is already in progress.'],
    ['', ''],
    [new Error('The download was cut off.'), 'The download was cut off.'],
    [new TypeError('x is not a function'), 'x is not a function'],
    [undefined, 'Something went wrong.'],
    [null, 'Something went wrong.'],
    [42, 'Something went wrong.'],
    [{ message: 'not an Error' }, 'Something went wrong.'],
  ])('%o gives %j', (reason, expected) => {
    expect(errorText(reason)).toBe(expected);
  });
});

describe('withoutKey', () => {
  test('copies the map without the key and leaves the original alone', () => {
    const map = new Map([
      ['a', 1],
      ['__proto__', 2],
    ]);
    const copy = withoutKey(map, '__proto__');
    expect([...copy]).toEqual([['a', 1]]);
    expect(map.size).toBe(2);
    expect(withoutKey(map, 'absent')).not.toBe(map);
  });
});

describe('menuPosition in a 560 x 760 window', () => {
  test.each([
    ['at the pointer', 100, 200, { left: 100, top: 200 }],
    ['10 px from the right edge', 550, 200, { left: 366, top: 200 }],
    ['60 px above the bottom', 100, 700, { left: 100, top: 608 }],
    ['in the bottom right corner', 559, 759, { left: 366, top: 608 }],
    ['at the top left corner', 0, 0, { left: 4, top: 4 }],
    ['just inside the least distance', 2, 3, { left: 4, top: 4 }],
    ['exactly where it still fits', 366, 608, { left: 366, top: 608 }],
  ])('%s', (_, x, y, expected) => {
    expect(menuPosition(x, y, 560, 760)).toEqual(expected);
  });

  test('a window narrower than the menu keeps it 4 px from the left and top', () => {
    expect(menuPosition(50, 50, 150, 100)).toEqual({ left: 4, top: 4 });
  });
});

describe('cleanReleaseNotes', () => {
  const crlf = (...lines: string[]) => lines.join('\r\n');
  test.each([
    [
      'a heading, a list with marks, plain lines and numbered lines',
      crlf(
        '## Version 2.1',
        '',
        '- **Faster** start',
        '* Export to `PDF`',
        '- Fewer crashes',
        '',
        'This release also brings',
        'the new spell checker.',
        '',
        '',
        '1. Back up first.',
        '2. Then install.',
      ),
      'Version 2.1\n\n• Faster start\n• Export to PDF\n• Fewer crashes\n\nThis release also brings the new spell checker.\n\n1. Back up first.\n2. Then install.',
    ],
    ['lines split by a line of blanks stay one paragraph', 'first line\n \nsecond line', 'first line second line'],
    ['seven number signs keep one', '####### Deep', '# Deep'],
    ['one to six number signs go', '# One\n\n###### Six', 'One\n\nSix'],
    ['a heading mark swallows the line break after it in a list', '##\n- item', '• item'],
    ['only the middle line is a list item', 'before\n- middle\nafter', 'before\n• middle\nafter'],
    ['notes of only heading marks clean to nothing', '##\n\n###', ''],
    ['single stars, links and other marks stay', 'An *important* [link](https://quor.example)', 'An *important* [link](https://quor.example)'],
    ['empty double stars and backticks stay', '**** and ``', '**** and ``'],
    ['a lone CR stays', 'one\rtwo', 'one\rtwo'],
    ['a mark after a lone CR is not at the start of a line', 'Fixes\r- crash\r## on exit', 'Fixes\r- crash\r## on exit'],
    ['nor after a line separator', 'Fixes\u2028* crash\u2029# on exit', 'Fixes\u2028* crash\u2029# on exit'],
    ['lines are trimmed and empty ones dropped', '   padded   \n\t\n  also  ', 'padded also'],
    ['a star without a blank is no bullet', '*not a list*', '*not a list*'],
    ['numbered items keep their numbers', '10. ten\n11. eleven', '10. ten\n11. eleven'],
    ['runs of three or more line ends split once', 'a\n\n\n\nb', 'a\n\nb'],
  ])('%s', (_, notes, expected) => {
    expect(cleanReleaseNotes(notes)).toBe(expected);
  });
});
