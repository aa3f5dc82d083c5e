// Preact runs effects after the next frame, with a 100 ms timer as the
// fallback that then cancels the frame request. A test file that ends inside
// that window would leave the timer to fire after jsdom's globals are gone
// ("cancelAnimationFrame is not defined", an unhandled error that fails the
// run). Each file waits that window out before its environment closes.
import { afterAll } from "vitest";

afterAll(() => new Promise<void>((resolve) => setTimeout(resolve, 150)));
