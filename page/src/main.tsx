import { render } from 'preact';
import { MainPage } from './MainPage';
import './styles.css';

function start() {
  render(<MainPage />, document.getElementById('root')!);
}

// The development server has no shell behind it: it gets the sample backend.
// The whole branch is dropped from the finished page.
if (import.meta.env.DEV && !window.__VELM__) {
  import('./mock/devBridge').then(({ installDevBridge }) => {
    installDevBridge();
    start();
  });
} else {
  start();
}
