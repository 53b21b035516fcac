// Pages that make a fetch view's processes hold too much, served by the window test and the hostile
// page bench alike.

// Stores 16 MB after 16 MB in IndexedDB, up to 1.25 GB: the network process keeps them for the page,
// whose own process keeps little. The image is never answered, so the page never finishes loading.
export const STORING_PAGE = `<!doctype html><html><body><p>Stored</p><script>
  const opened = indexedDB.open('fill', 1);
  opened.onupgradeneeded = () => opened.result.createObjectStore('chunks');
  opened.onsuccess = () => {
    let n = 0;
    const store = () => {
      if (n === 80) return;
      const tx = opened.result.transaction('chunks', 'readwrite');
      tx.objectStore('chunks').put(new Uint8Array(16 << 20).fill(n % 200 + 1), n++);
      tx.oncomplete = store;
    };
    store();
  };
</script><img src="/held-forever.png"></body></html>`;
