export default {
  welcome: "Welcome to LumaDrift",
  settingUp: "Setting up LumaDrift...",
  checkingForModels: "Checking for available models",
  setupProvider: "Connect an AI model to get started",
  configureProvider: "Connect a model",
  configureProviderDesc:
    "LumaDrift works with the AI service you choose. Paste an API key from OpenAI, Anthropic, or OpenRouter, or use a free model running on your own computer with Ollama.",
  ollamaReady: "Ollama is ready",
  ollamaFoundModels:
    "Found {{count}} model(s) running on this computer and added them for you. They are private and work offline. You can connect other services anytime.",
  addMoreProviders: "Connect another service",
  continue: "Continue",
};
