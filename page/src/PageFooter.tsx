import { catalogueHost, releaseAccountLabel } from './config';
import { BrandText } from './BrandText';

export function PageFooter({ velmVersion }: { velmVersion: string }) {
  return (
    <footer>
      <BrandText text="quor Velm" />
      {` ${velmVersion} · downloads come only from ${catalogueHost} and the ${releaseAccountLabel} account, and are checked before they run`}
    </footer>
  );
}
