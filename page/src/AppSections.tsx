import type { AppRow, MenuOpener } from './types';
import type { BusyMap, MessageMap } from './busyRules';
import type { Section } from './sections';
import { AppCard } from './AppCard';

export interface RowActions {
  onPrimary: (row: AppRow) => void;
  onCancel: (row: AppRow) => void;
  onStopWaiting: (row: AppRow) => void;
  onDetails: (row: AppRow) => void;
  onMenu: (row: AppRow, x: number, y: number, openedBy: MenuOpener) => void;
}

export interface AppSectionsProps extends RowActions {
  sections: Section[];
  busy: BusyMap;
  messages: MessageMap;
}

export function AppSections({ sections, busy, messages, onPrimary, onCancel, onStopWaiting, onDetails, onMenu }: AppSectionsProps) {
  return (
    <>
      {sections.map((section) => (
        <section key={section.title}>
          {/* Under the page's h1 whether or not the update banner's h2 is there. */}
          <h3 class="section" aria-level={2}>
            {section.title}
          </h3>
          {section.rows.map((row) => (
            <AppCard
              key={row.app.id}
              row={row}
              busy={busy.get(row.app.id)}
              message={messages.get(row.app.id)}
              onPrimary={() => onPrimary(row)}
              onCancel={() => onCancel(row)}
              onStopWaiting={() => onStopWaiting(row)}
              onDetails={() => onDetails(row)}
              onMenu={(x, y, openedBy) => onMenu(row, x, y, openedBy)}
            />
          ))}
        </section>
      ))}
    </>
  );
}
