// The generated worker with the socket probe installed first; module
// imports run in order, so the worker's sockets are the probe's.
import './ws-probe.js';
import './replica-worker.js';
