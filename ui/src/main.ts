// The page's entry module: the stylesheet, then the boot. The page-wide state
// shared by several subsystems is declared in one statement in ./state.
import './styles.css';
import { boot } from './app/boot';

boot();
