// A real OAuth 2 authorisation server for the sign-in tests: oauth2-mock-server on 127.0.0.1 and
// the port in PORT. argv[2] is the package's entry module. Every token request is appended as one
// JSON line (form fields and the Authorization header) to the file named by REQUEST_LOG.
import { appendFileSync } from 'node:fs';

const { OAuth2Server } = await import(process.argv[2]);
const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
server.service.on('beforeResponse', (response, req) => {
  if (process.env.REQUEST_LOG) {
    appendFileSync(process.env.REQUEST_LOG,
      JSON.stringify({ body: req.body, authorization: req.headers.authorization ?? null }) + '\n');
  }
});
// The issuer names the address it is reached at (the server would say "localhost").
server.issuer.url = `http://127.0.0.1:${process.env.PORT}`;
await server.start(Number(process.env.PORT), '127.0.0.1');
