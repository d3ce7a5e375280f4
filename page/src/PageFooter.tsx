import { catalogueHost, releaseAccountLabel } from './config';
import { BrandText } from './BrandText';
import { isolated } from './isolated';

export function PageFooter({ velmVersion }: { velmVersion: string }) {
  return (
    <footer>
      <BrandText text="quor Velm" />
      {isolated` ${velmVersion} · downloads come only from ${catalogueHost} and the ${releaseAccountLabel} account, and are checked before they run`}
    </footer>
  );
}
